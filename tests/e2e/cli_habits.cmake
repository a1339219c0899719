# What a terminal user expects of the built programs: versions, help per command, and errors that
# name the file and the system's reason.
tarvex_test(NAME cli_habits_test LABELS e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_habits_test.cpp LIBS tarvex_app tarvex_platform)
add_dependencies(cli_habits_test tarvex tarvex-sim)
