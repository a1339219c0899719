# The window's modem thread (app/modem_session.cpp) against windows of a plain loop, so that the
# thread sanitizer build runs it too.
tarvex_test(NAME modem_session_test LABELS unit threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/modem_session_test.cpp LIBS tarvex_app tarvex_modem tarvex_engine)
