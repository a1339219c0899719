tarvex_test(NAME transfer_test LABELS engine threads linux
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_test.cpp LIBS tarvex_engine)
