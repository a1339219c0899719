# The log window on a virtual X server, typed at as a user would (skipped without Xvfb).
if(TARVEX_GUI AND EXISTS ${PROJECT_SOURCE_DIR}/app/gui/CMakeLists.txt)
  add_test(NAME log_window_xvfb
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/log_window_xvfb.sh $<TARGET_FILE:tarvex_upgrader>)
  set_tests_properties(log_window_xvfb PROPERTIES LABELS "e2e;gui" TIMEOUT 90 SKIP_RETURN_CODE 77)
endif()
