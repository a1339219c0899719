# The image-scan and version-parser fuzz target. With TARVEX_FUZZ (clang) it is a libFuzzer program
# built with the package sources, so they carry the coverage instrumentation
# (fuzz/package_parse.sh runs it); otherwise a unit test replays the seed corpus through the same
# entry point.
if(TARVEX_FUZZ)
  file(GLOB package_parse_fuzz_sources ${PROJECT_SOURCE_DIR}/package/*.cpp)
  add_executable(package_parse_fuzz ${CMAKE_CURRENT_LIST_DIR}/package_parse.cpp
    ${package_parse_fuzz_sources})
  target_include_directories(package_parse_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(package_parse_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(package_parse_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(package_parse_fuzz PRIVATE tarvex_platform tarvex_core ZLIB::ZLIB)
else()
  tarvex_test(NAME package_parse_replay LABELS unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_parse.cpp
      ${CMAKE_CURRENT_LIST_DIR}/package_parse_replay.cpp
    LIBS tarvex_package)
endif()
