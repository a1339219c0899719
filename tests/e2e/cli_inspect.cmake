# tarvex inspect --json, run as the built program, against packages made on the spot.
tarvex_test(NAME cli_inspect_test LABELS e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_inspect_test.cpp LIBS tarvex_package)
add_dependencies(cli_inspect_test tarvex)
