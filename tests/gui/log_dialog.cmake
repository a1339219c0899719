# The worker's windows from the main window, the worker on its own thread (offscreen).
if(TARVEX_GUI AND EXISTS ${PROJECT_SOURCE_DIR}/app/gui/CMakeLists.txt)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  tarvex_test(NAME log_dialog_test LABELS gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_dialog_test.cpp
    LIBS tarvex_gui Qt6::Widgets Qt6::Test)
endif()
