# A service bench: tarvex upgrade --repeat against a simulator that restarts after each finish,
# Ctrl-C, and four cables side by side (the built programs, each in its own process).
tarvex_test(NAME bench_e2e_test LABELS e2e TIMEOUT 240 SHARDS 2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_e2e_test.cpp LIBS tarvex_app)
add_dependencies(bench_e2e_test tarvex tarvex-sim)
