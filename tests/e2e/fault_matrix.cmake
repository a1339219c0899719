# Every fault of tarvex-sim through tarvex upgrade, the cases side by side (about 80 s in all).
tarvex_test(NAME fault_matrix_test LABELS e2e TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fault_matrix_test.cpp LIBS tarvex_app)
add_dependencies(fault_matrix_test tarvex tarvex-sim)
