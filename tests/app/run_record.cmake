# What a record line holds, and a record the system could not keep (a full device, a folder that
# takes no new file): the run is told so and the file claims nothing.
tarvex_test(NAME run_record_test LABELS unit linux
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_record_test.cpp LIBS tarvex_app nlohmann_json::nlohmann_json)
