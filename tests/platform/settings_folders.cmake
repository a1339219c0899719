# Linux's own: the settings file under XDG_CONFIG_HOME, folders that refuse links, TMPDIR.
tarvex_test(NAME settings_folders_test LABELS unit linux
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_folders_test.cpp LIBS tarvex_platform)
