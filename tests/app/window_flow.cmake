# The window's flow behind a recording view, against the Qt window's recorded traces
# (tests/traces/window): no toolkit, so it runs under wine too. It runs the worker on its real
# threads and timers, as the window does, so a failed scenario runs once more before it fails.
tarvex_test(NAME window_flow_test LABELS unit threads TIMEOUT 400 RERUN_FAILED SHARDS 3
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_flow_test.cpp
  LIBS tarvex_app tarvex_engine tarvex_modem tarvex_sim ZLIB::ZLIB)
