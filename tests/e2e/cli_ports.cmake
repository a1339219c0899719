# tarvex ports as a technician runs it: a port held by another process, a port this user may not
# open, each named with its cause and cure.
tarvex_test(NAME cli_ports_test LABELS e2e SHARDS 2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_ports_test.cpp LIBS tarvex_sim tarvex_app tarvex_platform)
add_dependencies(cli_ports_test tarvex)
