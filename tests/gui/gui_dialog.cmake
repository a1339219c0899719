# The main window under Qt's offscreen platform.
tarvex_test(NAME gui_dialog_test LABELS gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_dialog_test.cpp LIBS tarvex_gui Qt6::Test)
set_property(TEST gui_dialog_test APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=offscreen)
