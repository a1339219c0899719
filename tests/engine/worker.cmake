# The worker's state machine against simulated handsets, in virtual time.
tarvex_test(NAME worker_engine_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_search_test.cpp ${CMAKE_CURRENT_LIST_DIR}/worker_dialogue_test.cpp
  LIBS tarvex_app tarvex_engine tarvex_sim)
