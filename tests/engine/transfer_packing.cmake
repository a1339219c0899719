tarvex_test(NAME transfer_packing_test LABELS engine threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_packing_test.cpp LIBS tarvex_engine)
