tarvex_test(NAME transfer_frame_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_frame_test.cpp ${PROJECT_SOURCE_DIR}/engine/frame.cpp
  LIBS ZLIB::ZLIB)
