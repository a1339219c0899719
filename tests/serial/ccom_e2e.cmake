tarvex_test(NAME ccom_e2e_test LABELS e2e threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ccom_pty_test.cpp LIBS tarvex_serial)
