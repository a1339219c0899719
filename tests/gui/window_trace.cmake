# What the main window shows through the scenarios that matter, recorded and compared with
# tests/traces/window/*.trace (offscreen, real time: the worker's own timers).
tarvex_test(NAME window_trace_test LABELS gui TIMEOUT 400 RERUN_FAILED SHARDS 3
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_trace_test.cpp
  LIBS tarvex_gui tarvex_engine tarvex_sim Qt6::Test ZLIB::ZLIB)
