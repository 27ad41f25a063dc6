# `cpack -G DEB` in the build folder: a Debian package with the installed
# tree under /usr. Its library dependencies are read from the binaries.
#
# The package is native: this project is its own upstream and packager, so
# its version is the project's (no Debian revision) and its Debian changelog
# is usr/share/doc/vessel-host/changelog.gz.

# The one address that answers for the package: the control file's
# Maintainer, the changelog's trailer and the copyright file's contact.
set(VESSEL_PACKAGE_MAINTAINER "Tamsorel maintainers <maintainers@tamsorel.org>"
    CACHE STRING "Name and address of the package's maintainer")

set(CPACK_PACKAGE_NAME "vessel-host")
set(CPACK_PACKAGE_VENDOR "The Tamsorel contributors")
set(CPACK_PACKAGE_CONTACT "${VESSEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [=[
vessel-host runs vessel modules of a spaceflight simulator without the
simulator: it loads each module as a shared library by its seven entry
points, runs scenarios with propellant, thrust, attachments and flight
physics, flies them live in a browser, records runs as HTML files that play
offline, and inspects and validates modules with reports for CI systems.

The package holds the host and four modules: the carrier Tamsorel, with six
dome mounts, and the jettison domes TSDome1, TSDome2 and TSDome3. It also holds
the headers and the CMake package VesselFrame for building modules of one's
own, with an example module and the documentation.]=])
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
# Plots need gnuplot; building a module needs a compiler and CMake.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox | gnuplot, g++ (>= 4:12), cmake (>= 3.25)")

# CPack's own dependency scan also writes ldconfig calls into the maintainer
# scripts for any library one folder below /usr/lib, though the host library
# is private to the program and needs none. So the dependencies are read here,
# with dpkg-shlibdeps on the built binaries, when cpack runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(VESSEL_PACKAGE_DEPENDS_SCRIPT "${CMAKE_BINARY_DIR}/CPackDepends.cmake")
file(GENERATE OUTPUT "${VESSEL_PACKAGE_DEPENDS_SCRIPT}" CONTENT [=[
if(CPACK_GENERATOR STREQUAL "DEB")
  set(work "${CPACK_PACKAGE_DIRECTORY}/_shlibdeps")
  file(MAKE_DIRECTORY "${work}/debian")
  file(WRITE "${work}/debian/control" "")
  execute_process(
    COMMAND dpkg-shlibdeps -O "-l$<TARGET_FILE_DIR:vesselhost>"
            "$<TARGET_FILE:vessel-host>" "$<TARGET_FILE:vesselhost>" "$<TARGET_FILE:Tamsorel>"
            "$<TARGET_FILE:TSDome1>" "$<TARGET_FILE:TSDome2>" "$<TARGET_FILE:TSDome3>"
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps failed (${status}):\n${err}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${out}")
  file(REMOVE_RECURSE "${work}")
endif()
]=])
set(CPACK_PROJECT_CONFIG_FILE "${VESSEL_PACKAGE_DEPENDS_SCRIPT}")

# The package's own documents: the licence in the machine-readable copyright
# format, and the changelog, whose newest entry must name this version.
file(STRINGS cmake/debian/changelog.in newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^vessel-host \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in: the newest entry is not for version ${PROJECT_VERSION}: "
                      "${newest}")
endif()
set(package_docs "${CMAKE_BINARY_DIR}/package-docs")
configure_file(cmake/debian/copyright.in "${package_docs}/copyright" @ONLY)
configure_file(cmake/debian/changelog.in "${package_docs}/changelog" @ONLY)
add_custom_command(OUTPUT "${package_docs}/changelog.gz"
  COMMAND gzip -9nkf "${package_docs}/changelog"
  DEPENDS "${package_docs}/changelog" VERBATIM)
add_custom_target(vessel_package_docs ALL DEPENDS "${package_docs}/changelog.gz")
install(FILES "${package_docs}/copyright" "${package_docs}/changelog.gz"
        DESTINATION "${VESSEL_INSTALL_DOCDIR}")

include(CPack)
