tarvex_test(NAME sim_pty_test LABELS e2e threads TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pty_test.cpp LIBS tarvex_sim)
add_dependencies(sim_pty_test tarvex-sim)
