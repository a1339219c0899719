# The package holds the desktop program, so only a build with it makes the whole package.
if(TARVEX_GUI)
# The Debian package installed on this machine, used from its installed paths, and removed
# without a trace. It needs root (dpkg -i); otherwise it reports itself skipped. The other tests
# run the build's own programs, so they run beside it; dpkg's lock is its alone.
add_test(NAME deb_install_test
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deb_install_test.sh ${PROJECT_BINARY_DIR})
set_tests_properties(deb_install_test PROPERTIES LABELS "e2e;package" SKIP_RETURN_CODE 77
  TIMEOUT 600 RESOURCE_LOCK dpkg)
endif()
