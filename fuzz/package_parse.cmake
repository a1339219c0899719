# The image scan and the version parsers of handset replies.
if(TARVEX_FUZZ)
  tarvex_fuzz_target(NAME package_parse SOURCE package_parse.cpp
    INSTRUMENT ${PROJECT_SOURCE_DIR}/package/*.cpp LIBS tarvex_platform tarvex_core ZLIB::ZLIB)
else()
  tarvex_fuzz_target(NAME package_parse SOURCE package_parse.cpp LIBS tarvex_package)
endif()
