tarvex_test(NAME front_end_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/front_end_test.cpp LIBS tarvex_app nlohmann_json::nlohmann_json)
