tarvex_test(NAME file_open_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_open_test.cpp LIBS tarvex_platform)
