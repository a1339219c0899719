# CCom's bounded waits, on a virtual clock.
tarvex_test(NAME ccom_bounds_test LABELS unit threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ccom_bounds_test.cpp LIBS tarvex_serial)
