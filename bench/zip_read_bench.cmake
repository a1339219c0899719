# Reading a 54 MiB deflated entry into memory against `unzip -p` (a plain program).
if(TARVEX_BENCH)
  add_executable(zip_read_bench ${CMAKE_CURRENT_LIST_DIR}/zip_read_bench.cpp)
  target_link_libraries(zip_read_bench PRIVATE tarvex_package)
endif()
