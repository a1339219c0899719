# Appending 200,000 coloured lines to a shown log window, offscreen (a plain program).
# The desktop program's library is declared after this folder, so ask for its build file.
if(TARVEX_GUI AND EXISTS ${PROJECT_SOURCE_DIR}/app/gui/CMakeLists.txt)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(log_window_bench ${CMAKE_CURRENT_LIST_DIR}/log_window_bench.cpp)
  target_link_libraries(log_window_bench PRIVATE tarvex_gui Qt6::Widgets)
endif()
