# A whole modem-path upgrade of a 2 MiB image against the simulated modem port on a pty, timed by
# phase (a plain program; a run takes about a minute, most of it the path's own pauses).
add_executable(modem_upgrade_bench ${CMAKE_CURRENT_LIST_DIR}/modem_upgrade_bench.cpp)
target_link_libraries(modem_upgrade_bench PRIVATE tarvex_modem tarvex_sim)
target_include_directories(modem_upgrade_bench PRIVATE ${PROJECT_SOURCE_DIR})
