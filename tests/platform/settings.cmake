tarvex_test(NAME settings_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp LIBS tarvex_platform)
