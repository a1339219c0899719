# A whole upgrade over a pty against tarvex-sim in its own process.
tarvex_test(NAME upgrade_e2e_test LABELS e2e threads TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_e2e_test.cpp LIBS tarvex_app tarvex_engine tarvex_serial)
add_dependencies(upgrade_e2e_test tarvex-sim)
target_compile_definitions(upgrade_e2e_test PRIVATE TARVEX_SIM_PROGRAM="$<TARGET_FILE:tarvex-sim>")
