tarvex_test(NAME port_search_test LABELS unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/port_search_test.cpp LIBS tarvex_serial)
# Linux's own: the search over the sysfs view of a fake tree.
tarvex_test(NAME port_search_sysfs_test LABELS unit linux
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/port_search_sysfs_test.cpp LIBS tarvex_serial)
