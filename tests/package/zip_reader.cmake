tarvex_test(NAME zip_reader_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zip_reader_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/zip_format_test.cpp
  LIBS tarvex_package)
# Writing entries into files: file modes and links as Linux has them.
tarvex_test(NAME zip_file_test LABELS unit linux
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zip_file_test.cpp LIBS tarvex_package)
