tarvex_test(NAME registry_sysfs_test LABELS unit linux SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_sysfs_test.cpp LIBS tarvex_platform)
