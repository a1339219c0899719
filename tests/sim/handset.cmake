tarvex_test(NAME sim_handset_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/handset_test.cpp LIBS tarvex_sim ZLIB::ZLIB)
