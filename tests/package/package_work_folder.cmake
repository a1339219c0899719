tarvex_test(NAME package_work_folder_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_work_folder_test.cpp LIBS tarvex_package ZLIB::ZLIB)
