tarvex_test(NAME file_check_test LABELS unit linux
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_check_test.cpp LIBS tarvex_platform)
