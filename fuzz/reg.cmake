# The registry file parser.
if(TARVEX_FUZZ)
  tarvex_fuzz_target(NAME reg SOURCE reg.cpp INSTRUMENT ${PROJECT_SOURCE_DIR}/platform/registry.cpp
    ${PROJECT_SOURCE_DIR}/platform/registry_file.cpp ${PROJECT_SOURCE_DIR}/platform/registry_sysfs.cpp
    ${PROJECT_SOURCE_DIR}/platform/system_error_linux.cpp
    LIBS Threads::Threads)
else()
  tarvex_fuzz_target(NAME reg SOURCE reg.cpp LIBS tarvex_platform)
endif()
