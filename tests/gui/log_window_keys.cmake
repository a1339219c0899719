# The log window under a technician's keys, and usable beside the completion dialog (offscreen).
if(TARVEX_GUI AND EXISTS ${PROJECT_SOURCE_DIR}/app/gui/CMakeLists.txt)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  tarvex_test(NAME log_window_keys_test LABELS gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_window_keys_test.cpp
    LIBS tarvex_gui Qt6::Widgets Qt6::Test)
endif()
