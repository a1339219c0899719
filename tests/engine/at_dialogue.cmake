# The AT dialogue up to the compatibility step as a phase of its own: scripted port, timers fired
# by hand, a recording link to the run.
tarvex_test(NAME at_dialogue_test LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/at_dialogue_test.cpp LIBS tarvex_engine)
