# Whole upgrades through the worker, ending in each of the transfer's outcomes.
tarvex_test(NAME transfer_worker_test LABELS engine threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_worker_test.cpp LIBS tarvex_app tarvex_engine tarvex_sim)
