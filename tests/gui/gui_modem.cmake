# The main window's modem-port path against the fake handset of the modem tests, offscreen.
tarvex_test(NAME gui_modem_test LABELS gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_modem_test.cpp LIBS tarvex_gui Qt6::Test)
set_property(TEST gui_modem_test APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=offscreen)
