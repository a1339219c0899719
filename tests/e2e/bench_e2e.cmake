# A service bench: tarvex upgrade --repeat against a simulator that restarts after each finish,
# Ctrl-C, and four cables side by side (the built programs, each in its own process).
tarvex_test(NAME bench_e2e_test LABELS e2e TIMEOUT 240
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_e2e_test.cpp LIBS tarvex_app)
add_dependencies(bench_e2e_test tarvex tarvex-sim)
# GCC 12 warns that std::function inside <regex> may be used uninitialized when the sanitizers
# instrument it (a false positive of the library's own code); the warning is not ours to mend.
target_compile_options(bench_e2e_test PRIVATE -Wno-maybe-uninitialized)
