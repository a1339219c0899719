tarvex_test(NAME line_settings_test LABELS unit linux
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/line_settings_test.cpp LIBS tarvex_platform)
