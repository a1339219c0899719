# The user's settings in the per-user registry key on Windows, the earlier INI file carried in.
tarvex_test(NAME settings_store_test LABELS windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_store_test.cpp LIBS tarvex_platform)
