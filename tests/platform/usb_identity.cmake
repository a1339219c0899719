tarvex_test(NAME usb_identity_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb_identity_test.cpp LIBS tarvex_platform)
