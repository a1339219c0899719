# The worker destroyed mid-transfer; replaces the global operator new and delete, so it is a
# program of its own.
tarvex_test(NAME worker_shutdown_test LABELS engine threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_shutdown_test.cpp LIBS tarvex_app tarvex_engine tarvex_sim)
