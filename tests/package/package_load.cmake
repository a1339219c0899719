tarvex_test(NAME package_load_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_load_test.cpp LIBS tarvex_package ZLIB::ZLIB)
