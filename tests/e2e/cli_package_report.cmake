# tarvex inspect --json, run as the built program, against packages made on the spot.
tarvex_test(NAME cli_package_report_test LABELS e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_package_report_test.cpp LIBS tarvex_package tarvex_app)
add_dependencies(cli_package_report_test tarvex)
