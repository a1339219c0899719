tarvex_test(NAME compat_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compat_test.cpp ${PROJECT_SOURCE_DIR}/engine/compatibility.cpp
  LIBS tarvex_core)
