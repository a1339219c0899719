# The desktop dialog's modem thread (app/gui/modem_session.cpp, which needs no Qt) against windows
# of a plain loop, so that the thread sanitizer build runs it too.
tarvex_test(NAME modem_session_test LABELS unit threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/modem_session_test.cpp ${PROJECT_SOURCE_DIR}/app/gui/modem_session.cpp
  LIBS tarvex_modem tarvex_engine)
