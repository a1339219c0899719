tarvex_test(NAME sim_pty_test LABELS e2e threads TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pty_test.cpp LIBS tarvex_sim)
if(TARGET sim_pty_test)  # not in a build that leaves e2e out
  add_dependencies(sim_pty_test tarvex-sim)
endif()
