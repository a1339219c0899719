# The restart into the upgrader as a phase of its own: scripted port, timers fired by hand.
tarvex_test(NAME upgrader_restart_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrader_restart_test.cpp LIBS tarvex_engine)
