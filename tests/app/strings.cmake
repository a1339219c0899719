tarvex_test(NAME strings_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/strings_test.cpp LIBS tarvex_app)
