tarvex_test(NAME serial_device_test LABELS e2e threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_device_test.cpp LIBS tarvex_platform)
