# `cpack -G DEB` in the build folder: a Debian package with the installed
# tree under /usr. Its library dependencies are read from the binaries.
set(CPACK_PACKAGE_NAME "vessel-host")
set(CPACK_PACKAGE_VENDOR "Tamsorel vessels")
set(CPACK_PACKAGE_CONTACT "Tamsorel vessels developers <vessels@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The host library is private to the program: not a dependency to look up.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/${VESSEL_INSTALL_LIBDIR}")
# Plots need gnuplot; building a module needs a compiler and CMake.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox | gnuplot, g++ (>= 4:12), cmake (>= 3.25)")

include(CPack)
