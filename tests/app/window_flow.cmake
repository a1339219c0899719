# The window's flow behind a recording view, against the Qt window's recorded traces
# (tests/traces/window): no toolkit, so it runs under wine too.
tarvex_test(NAME window_flow_test LABELS unit threads TIMEOUT 240
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_flow_test.cpp
  LIBS tarvex_app tarvex_engine tarvex_modem tarvex_sim ZLIB::ZLIB)
