tarvex_test(NAME transfer_test LABELS engine threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_test.cpp LIBS tarvex_engine)
# A link planted in the dump folder: links as Linux has them.
tarvex_test(NAME transfer_dump_test LABELS engine threads linux
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_dump_test.cpp LIBS tarvex_engine)
