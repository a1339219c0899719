# What a technician meets outside the fault table: paths in Korean, a log that cannot be opened,
# the run after a cut transfer (the Windows stage runs the same under wine).
tarvex_test(NAME technician_e2e_test LABELS e2e SHARDS 3
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/technician_e2e_test.cpp LIBS tarvex_app)
add_dependencies(technician_e2e_test tarvex tarvex-sim)
