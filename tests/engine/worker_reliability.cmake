# Handsets that go quiet or keep refusing, and the reopens after the restart, in virtual time.
tarvex_test(NAME worker_reliability_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_reliability_test.cpp
  LIBS tarvex_app tarvex_engine tarvex_sim)
