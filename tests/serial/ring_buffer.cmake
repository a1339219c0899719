tarvex_test(NAME ring_buffer_test LABELS unit threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ring_buffer_test.cpp LIBS tarvex_serial)
