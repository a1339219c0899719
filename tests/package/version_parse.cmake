tarvex_test(NAME version_parse_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/version_parse_test.cpp LIBS tarvex_package)
