tarvex_test(NAME modem_upgrade_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/modem_upgrade_test.cpp LIBS tarvex_modem)
