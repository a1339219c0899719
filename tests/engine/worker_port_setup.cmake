# Port Setup on the worker, in virtual time.
tarvex_test(NAME worker_port_setup_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_port_setup_test.cpp
  LIBS tarvex_app tarvex_engine tarvex_sim)
