tarvex_test(NAME sim_files_test LABELS unit linux
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp LIBS tarvex_sim tarvex_platform)
