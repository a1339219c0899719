# The modem device's waits on a pty that never reads or answers.
tarvex_test(NAME modem_device_test LABELS e2e threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/modem_device_test.cpp LIBS tarvex_platform)
