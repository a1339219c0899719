# The desktop program's command line, shared by the Qt and the Win32 window.
tarvex_test(NAME desktop_options_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_options_test.cpp LIBS tarvex_app)
