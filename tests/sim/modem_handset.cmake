tarvex_test(NAME sim_modem_handset_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/modem_handset_test.cpp LIBS tarvex_sim)
