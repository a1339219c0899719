# The ZIP reader's fuzz target. With TARVEX_FUZZ (clang) it is a libFuzzer program built with the
# reader's sources, so they carry the coverage instrumentation (scripts/fuzz-zip.sh runs it);
# otherwise a unit test replays the seed corpus through the same entry point.
if(TARVEX_FUZZ)
  file(GLOB zip_fuzz_sources ${PROJECT_SOURCE_DIR}/package/zip_*.cpp)
  add_executable(zip_fuzz ${CMAKE_CURRENT_LIST_DIR}/zip_fuzz.cpp ${zip_fuzz_sources})
  target_include_directories(zip_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(zip_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(zip_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(zip_fuzz PRIVATE ZLIB::ZLIB)
else()
  tarvex_test(NAME zip_fuzz_replay LABELS unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/zip_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/zip_fuzz_replay.cpp
    LIBS tarvex_package)
endif()
