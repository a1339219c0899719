tarvex_test(NAME dialog_logic_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialog_logic_test.cpp LIBS tarvex_app)
