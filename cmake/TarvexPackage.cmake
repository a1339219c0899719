# The Debian package, made by CPack's DEB generator from the install rules of the build that is
# already there: no second build, and dpkg-shlibdeps names the libraries it needs.
# scripts/package.sh runs it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvex-upgrader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Quorvel Tarvex Upgrader team <upgrader@quorvel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware upgrader for the Quorvel Tarvex handset")
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The Quorvel Tarvex Upgrader finds a Tarvex satellite and cellular handset on
its USB cable, reads its versions, checks a firmware package against them and
writes the new firmware in checked, compressed segments.
.
This package holds the desktop program (tarvex_upgrader), the same upgrader
for a terminal (tarvex), a simulated handset for trying an upgrade without
hardware (tarvex-sim), and a udev rule that opens the handset's ports to the
logged-in user and keeps ModemManager away from them.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://support.quorvel.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The log window shows the handset's Korean lines: without a Hangul font they are empty boxes.
# Nanum (10 MB to fetch, 33 MB installed) rather than Noto CJK (57 MB, 91 MB, for Chinese and
# Japanese too); a desktop that has Noto CJK already needs nothing more. CPack adds the libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-nanum | fonts-noto-cjk")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/resources/package/postinst ${PROJECT_SOURCE_DIR}/resources/package/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only what the programs install: GoogleTest and friends bring install rules of their own.
set(CPACK_COMPONENTS_ALL Unspecified)
include(CPack)
