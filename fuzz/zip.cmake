# The ZIP reader: opening, listing and reading archives.
if(TARVEX_FUZZ)
  tarvex_fuzz_target(NAME zip SOURCE zip.cpp INSTRUMENT ${PROJECT_SOURCE_DIR}/package/zip_*.cpp
    LIBS tarvex_platform ZLIB::ZLIB)
else()
  tarvex_fuzz_target(NAME zip SOURCE zip.cpp LIBS tarvex_package)
endif()
