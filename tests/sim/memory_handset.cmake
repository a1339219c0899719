tarvex_test(NAME memory_handset_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_handset_test.cpp LIBS tarvex_sim)
