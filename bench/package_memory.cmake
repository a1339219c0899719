# Peak resident memory of loading the largest package, plain and zipped (a plain program).
if(TARVEX_BENCH)
  add_executable(package_memory ${CMAKE_CURRENT_LIST_DIR}/package_memory.cpp)
  target_link_libraries(package_memory PRIVATE tarvex_package ZLIB::ZLIB)
endif()
