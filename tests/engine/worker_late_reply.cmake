# A handset whose answer comes after the connection's window has closed: the late answer reaches
# the next connection, which must still read the versions, in virtual time.
tarvex_test(NAME worker_late_reply_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_late_reply_test.cpp
  LIBS tarvex_app tarvex_engine tarvex_sim)
