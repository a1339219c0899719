# The built tarvex against the built tarvex-sim, each in its own process and scratch folder.
tarvex_test(NAME cli_e2e_test LABELS e2e TIMEOUT 300 SHARDS 4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_e2e_test.cpp
  LIBS tarvex_sim tarvex_package tarvex_app nlohmann_json::nlohmann_json)
add_dependencies(cli_e2e_test tarvex tarvex-sim)
