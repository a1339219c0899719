tarvex_test(NAME port_search_test LABELS unit linux SOURCES ${CMAKE_CURRENT_LIST_DIR}/port_search_test.cpp LIBS tarvex_serial)
