tarvex_test(NAME package_open_test LABELS unit linux
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_open_test.cpp LIBS tarvex_package ZLIB::ZLIB)
