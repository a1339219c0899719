tarvex_test(NAME ccom_test LABELS unit threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ccom_test.cpp LIBS tarvex_serial)
