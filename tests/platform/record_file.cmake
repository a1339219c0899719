# Whole-line appends to a shared record file, on each system's own calls (threads each with their
# own handle, as processes have).
tarvex_test(NAME record_file_test LABELS unit threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_file_test.cpp LIBS tarvex_platform)
