tarvex_test(NAME transfer_sim_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_sim_test.cpp LIBS tarvex_engine tarvex_sim)
