# Fifty upgrades in one `tarvex upgrade --repeat` process (descriptors, threads, memory), and four
# cables upgraded at once, against tarvex-sim (a plain program).
if(TARVEX_BENCH)
  add_executable(upgrade_soak ${CMAKE_CURRENT_LIST_DIR}/upgrade_soak.cpp)
  target_link_libraries(upgrade_soak PRIVATE tarvex_platform ZLIB::ZLIB)
  target_include_directories(upgrade_soak PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(upgrade_soak PRIVATE TARVEX_BUILD_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(upgrade_soak tarvex tarvex-sim)
endif()
