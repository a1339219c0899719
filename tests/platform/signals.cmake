# Signals turned into a byte for a loop or an answer to a waiting thread (a thread of its own).
tarvex_test(NAME signals_test LABELS unit threads linux
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signals_test.cpp LIBS tarvex_platform)
