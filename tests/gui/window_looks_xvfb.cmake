# The windows on a virtual X server, under openbox and bare, at normal and double scale: titles
# left empty, the main window's size and minimise box, the log window on the screen and under
# the completion dialog (skipped without Xvfb).
add_test(NAME window_looks_xvfb
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/window_looks_xvfb.sh $<TARGET_FILE:tarvex_upgrader>)
set_tests_properties(window_looks_xvfb PROPERTIES LABELS "e2e;gui" TIMEOUT 180 SKIP_RETURN_CODE 77)
