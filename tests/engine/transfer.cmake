tarvex_test(NAME transfer_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_test.cpp ${PROJECT_SOURCE_DIR}/engine/frame.cpp
          ${PROJECT_SOURCE_DIR}/engine/segment_transfer.cpp ${PROJECT_SOURCE_DIR}/engine/dump_file.cpp
  LIBS tarvex_platform ZLIB::ZLIB)
