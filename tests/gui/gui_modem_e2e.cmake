# A whole modem-port upgrade through the real window against tarvex-sim --modem on a pty
# (offscreen). The run keeps the path's own pauses and a ten-second erase: about a minute.
tarvex_test(NAME gui_modem_e2e_test LABELS e2e gui TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_modem_e2e_test.cpp LIBS tarvex_gui Qt6::Test)
add_dependencies(gui_modem_e2e_test tarvex-sim)
set_property(TEST gui_modem_e2e_test APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=offscreen)
