# Receive latency of CCom over a pseudo-terminal (a plain program; prints the median).
add_executable(serial_latency ${CMAKE_CURRENT_LIST_DIR}/serial_latency.cpp)
target_link_libraries(serial_latency PRIVATE tarvex_serial Threads::Threads)
