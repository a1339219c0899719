tarvex_test(NAME win32_backend_test LABELS unit windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/win32_backend_test.cpp LIBS tarvex_platform)
