tarvex_test(NAME message_loop_test LABELS unit threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_loop_test.cpp LIBS tarvex_platform)
