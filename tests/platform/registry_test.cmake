tarvex_test(NAME registry_test LABELS unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp LIBS tarvex_platform)
