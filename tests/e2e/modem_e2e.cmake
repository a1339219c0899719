# tarvex upgrade --modem against tarvex-sim --modem, over a pty in real time: each run takes the
# modem path's own pauses (about a minute for a whole upgrade).
tarvex_test(NAME modem_e2e_test LABELS e2e TIMEOUT 240 SHARDS 4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/modem_e2e_test.cpp LIBS tarvex_platform tarvex_app)
add_dependencies(modem_e2e_test tarvex tarvex-sim)
