# tarvex upgrade --record into a full device and into a folder that takes no new file: the run's
# own result and messages as with a record that could be written, one line more saying why not.
add_test(NAME record_unwritable_e2e
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/record_unwritable.sh $<TARGET_FILE:tarvex>)
set_tests_properties(record_unwritable_e2e PROPERTIES LABELS "e2e" TIMEOUT 60 SKIP_RETURN_CODE 77)
