tarvex_test(NAME sha256_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sha256_test.cpp LIBS tarvex_platform)
