# The program without any display: --help, --version, and one clear line for anything else.
add_test(NAME gui_no_display
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/no_display.sh $<TARGET_FILE:tarvex_upgrader>
          ${PROJECT_VERSION})
set_tests_properties(gui_no_display PROPERTIES LABELS gui TIMEOUT 30)
