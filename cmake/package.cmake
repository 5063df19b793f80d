# cpack -G DEB in the build folder packs what cmake --install puts in place
# into one Debian package, its Depends worked out by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME repack-gui)
set(CPACK_PACKAGE_VENDOR repack-GUI)
# A real maintainer's name and address go here for a package to be shipped.
set(CPACK_PACKAGE_CONTACT "repack-GUI developers" CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "replace a file inside an ISO 9660 disc image, keeping every other byte")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "repack-GUI is a small window in front of the command-line tool repack,
which replaces files inside ISO 9660 disc images (2048-byte or raw
2352-byte sectors, with UDF bridge, El Torito and hybrid boot records kept
right) and copies them out. Game discs that read their files at fixed
sector addresses keep working: the right bytes change and nothing else
does, and a crash during a replacement is rolled back.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The build keeps its debugging information; the package does not.
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")
include(CPack)
