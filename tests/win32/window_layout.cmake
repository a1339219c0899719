# Where the Windows window's controls go at each screen density (no Windows call: both systems).
tarvex_test(NAME window_layout_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_layout_test.cpp
  ${PROJECT_SOURCE_DIR}/app/win32/window_layout.cpp)
