# The port search and the connection as a phase of its own: scripted port, timers fired by hand.
tarvex_test(NAME port_connection_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/port_connection_test.cpp LIBS tarvex_engine)
