# The main window under Qt's offscreen platform.
tarvex_test(NAME gui_dialog_test LABELS gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_dialog_test.cpp LIBS tarvex_gui Qt6::Test)
set_property(TEST gui_dialog_test APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=offscreen)
# The same window at double scale: the pictures drawn for the screen's pixels.
add_test(NAME gui_dialog_scale2_test COMMAND gui_dialog_test --gtest_filter=*Sharp*)
set_tests_properties(gui_dialog_scale2_test PROPERTIES LABELS gui
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2")
