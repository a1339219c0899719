# The Windows build's libraries, cross-built with mingw-w64 (scripts/build-windows.sh):
# - zlib from libz-mingw-w64-dev, linked statically;
# - libdeflate, when scripts/build-windows.sh could cross-build it from Debian's source package
#   (it passes Libdeflate_INCLUDE_DIR and Libdeflate_LIBRARY; engine/ picks zlib without it);
# - GoogleTest built here from the sources that libgtest-dev ships;
# - CLI11 and nlohmann-json from their Debian header packages, through folders that hold their
#   headers alone, so no other header of /usr/include is seen by the Windows compiler.
# Every program is linked statically: tarvex.exe needs no DLL beside it.
set(TARVEX_GUI OFF CACHE BOOL "Debian has no Qt for mingw" FORCE)
set(TARVEX_BENCH OFF CACHE BOOL "Benchmarks run on Linux" FORCE)
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 7 and later: the calls the platform layer makes (CancelIoEx, known folders).
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)
# The C runtime's localtime_r and gmtime_r, which the log's and the reports' time stamps use.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
# GCC 12 for mingw reports std::string's own copies inside operator+ as overlapping
# (-Wrestrict): a false positive in the library's code (GCC bug 105329). The Linux build keeps it.
add_compile_options(-Wno-restrict)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# Header folders: a folder of links to the two packages' own folders.
set(header_root ${CMAKE_BINARY_DIR}/header-only)
foreach(folder CLI nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: scripts/install-deps.sh installs it")
  endif()
  file(MAKE_DIRECTORY ${header_root}/${folder})
  file(REMOVE_RECURSE ${header_root}/${folder})
  file(CREATE_LINK /usr/include/${folder} ${header_root}/${folder} SYMBOLIC)
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${header_root})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${header_root})
