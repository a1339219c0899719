# The segment transfer's wall time against the wire time, over a pty with tarvex-sim pacing at
# 460800 baud (a plain program).
if(TARVEX_BENCH)
  add_executable(upgrade_transfer_bench ${CMAKE_CURRENT_LIST_DIR}/upgrade_transfer_bench.cpp)
  target_link_libraries(upgrade_transfer_bench PRIVATE tarvex_app tarvex_engine tarvex_serial)
  target_include_directories(upgrade_transfer_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(upgrade_transfer_bench PRIVATE TARVEX_SIM_PROGRAM="$<TARGET_FILE:tarvex-sim>")
  add_dependencies(upgrade_transfer_bench tarvex-sim)
endif()
