# A whole upgrade through the real window against tarvex-sim (offscreen).
tarvex_test(NAME gui_upgrade_e2e_test LABELS e2e gui TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_upgrade_e2e_test.cpp LIBS tarvex_gui Qt6::Test)
add_dependencies(gui_upgrade_e2e_test tarvex-sim)
set_property(TEST gui_upgrade_e2e_test APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The program in a real X server as a new user drives it: keys and a click from outside.
add_test(NAME gui_xserver_e2e
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/xserver_upgrade.sh $<TARGET_FILE:tarvex_upgrader>)
set_tests_properties(gui_xserver_e2e PROPERTIES LABELS "e2e;gui" TIMEOUT 150 SKIP_RETURN_CODE 77)
