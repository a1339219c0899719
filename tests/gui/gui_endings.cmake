# How every run of the worker path ends in the window, against in-process simulated handsets
# (offscreen, real time: the worker's own timers, so a failed case runs once more before it fails).
tarvex_test(NAME gui_endings_test LABELS gui TIMEOUT 300 RERUN_FAILED SHARDS 3
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_endings_test.cpp
  LIBS tarvex_gui tarvex_engine tarvex_sim Qt6::Test)
