tarvex_test(NAME upgrade_proc_test LABELS unit threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_proc_test.cpp LIBS tarvex_app)
