tarvex_test(NAME command_line_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp LIBS tarvex_platform)
# Linux's own: a pty for the terminal, TERM.
tarvex_test(NAME command_line_tty_test LABELS unit linux
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_tty_test.cpp LIBS tarvex_platform)
