tarvex_test(NAME transfer_frame_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_frame_test.cpp LIBS tarvex_engine)
