tarvex_test(NAME transfer_sim_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_sim_test.cpp ${PROJECT_SOURCE_DIR}/engine/frame.cpp
          ${PROJECT_SOURCE_DIR}/engine/segment_transfer.cpp ${PROJECT_SOURCE_DIR}/engine/dump_file.cpp
  LIBS tarvex_sim tarvex_platform ZLIB::ZLIB)
