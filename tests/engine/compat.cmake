tarvex_test(NAME compat_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compat_test.cpp LIBS tarvex_engine tarvex_app)
