# The worker's windows on the Qt side (offscreen).
# The desktop program's library is declared after this folder, so ask for its build file.
if(TARVEX_GUI AND EXISTS ${PROJECT_SOURCE_DIR}/app/gui/CMakeLists.txt)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  tarvex_test(NAME worker_windows_test LABELS gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_windows_test.cpp
    LIBS tarvex_gui Qt6::Widgets Qt6::Test)
endif()
