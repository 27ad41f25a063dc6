# `cmake --install BUILD --prefix P` lays out:
#   P/bin/vessel-host
#   P/lib/vessel-host/libvesselhost.so      the host library
#   P/lib/vessel-host/modules/*.so          the shipped modules, found by the host,
#                            /*.keys        each with its key table
#   P/include/vessel-frame/frame/...        the host interface and the module frame
#   P/lib/cmake/VesselFrame/                the CMake package
#   P/share/vessel-host/scenarios/          scenario files
#   P/share/man/man1/vessel-host.1.gz       the manual page, from the program's help
#   P/share/doc/vessel-host/                README, BENCHMARKS, docs/ and the example
#                                           module as laid out here; the licences
# Other parts of the project add their files to these folders through the
# VESSEL_INSTALL_* variables (web files: VESSEL_INSTALL_WEBDIR).
include(CMakePackageConfigHelpers)

install(TARGETS vessel-host EXPORT VesselFrameTargets RUNTIME DESTINATION "${VESSEL_INSTALL_BINDIR}")
install(TARGETS vesselhost LIBRARY DESTINATION "${VESSEL_INSTALL_LIBDIR}")
foreach(module Tamsorel TSDome1 TSDome2 TSDome3)
  vessel_install_module(${module} DESTINATION "${VESSEL_INSTALL_MODULEDIR}")
endforeach()
install(TARGETS vessel_frame EXPORT VesselFrameTargets
        FILE_SET HEADERS DESTINATION "${VESSEL_INSTALL_INCLUDEDIR}")

install(EXPORT VesselFrameTargets NAMESPACE VesselFrame:: DESTINATION "${VESSEL_INSTALL_CMAKEDIR}")
configure_package_config_file(cmake/VesselFrameConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/VesselFrameConfig.cmake"
  INSTALL_DESTINATION "${VESSEL_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/VesselFrameConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES
  "${CMAKE_CURRENT_BINARY_DIR}/VesselFrameConfig.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/VesselFrameConfigVersion.cmake"
  cmake/VesselFrameModule.cmake
  frame/module.map
  DESTINATION "${VESSEL_INSTALL_CMAKEDIR}")

install(FILES scenarios/jettison.scn scenarios/jettison-in-orbit.scn DESTINATION "${VESSEL_INSTALL_DATADIR}/scenarios")
install(FILES LICENSE THIRD-PARTY-NOTICES DESTINATION "${VESSEL_INSTALL_DOCDIR}")

# The documentation keeps the repository's layout under the doc folder, so
# that the pages' links to each other, to their pictures and to the example
# hold there too. A link into a folder installed elsewhere (the scenarios) is
# pointed at the installed copy.
set(VESSEL_DOC_LINKS_INSTALLED_ELSEWHERE "scenarios=${VESSEL_INSTALL_DATADIR}/scenarios")

# Copies the page at PAGE (relative to the source folder) into the build
# tree with those links rewritten, and installs the copy.
function(vessel_install_page page)
  get_filename_component(folder "${page}" DIRECTORY)
  file(READ "${page}" text)
  foreach(mapping ${VESSEL_DOC_LINKS_INSTALLED_ELSEWHERE})
    string(REPLACE "=" ";" mapping "${mapping}")
    list(GET mapping 0 source_folder)
    list(GET mapping 1 installed_folder)
    file(RELATIVE_PATH from_source "/repo/${folder}" "/repo/${source_folder}")
    file(RELATIVE_PATH from_installed "/prefix/${VESSEL_INSTALL_DOCDIR}/${folder}" "/prefix/${installed_folder}")
    string(REPLACE "](${from_source}/" "](${from_installed}/" text "${text}")
  endforeach()
  set(copy "${CMAKE_BINARY_DIR}/doc/${page}")
  set(written "")
  if(EXISTS "${copy}")
    file(READ "${copy}" written)
  endif()
  if(NOT written STREQUAL text)
    file(WRITE "${copy}" "${text}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${page}")
  install(FILES "${copy}" DESTINATION "${VESSEL_INSTALL_DOCDIR}/${folder}")
endfunction()

file(GLOB doc_pages RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS docs/*.md)
foreach(page README.md BENCHMARKS.md ${doc_pages})
  vessel_install_page("${page}")
endforeach()
file(GLOB doc_pictures CONFIGURE_DEPENDS docs/*.png)
install(FILES ${doc_pictures} DESTINATION "${VESSEL_INSTALL_DOCDIR}/docs")

# The manual page, written from the built program's own help.
find_program(VESSEL_HELP2MAN help2man)
if(NOT VESSEL_HELP2MAN)
  message(FATAL_ERROR "help2man is missing (it writes the manual page): run scripts/bootstrap.sh "
                      "(or apt-get install help2man)")
endif()
set(manual_page "${CMAKE_BINARY_DIR}/share/man/man1/vessel-host.1")
add_custom_command(OUTPUT "${manual_page}.gz"
  COMMAND ${CMAKE_COMMAND} "-DHOST=$<TARGET_FILE:vessel-host>" "-DHELP2MAN=${VESSEL_HELP2MAN}"
          "-DOUTPUT=${manual_page}" -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/ManualPage.cmake"
  DEPENDS vessel-host cmake/ManualPage.cmake VERBATIM)
add_custom_target(vessel_manual_page ALL DEPENDS "${manual_page}.gz")
install(FILES "${manual_page}.gz" DESTINATION share/man/man1)
install(FILES
  examples/beacon/CMakeLists.txt
  examples/beacon/beacon.scn
  examples/beacon/Beacon.keys
  examples/beacon/beacon_vessel.cpp
  examples/beacon/beacon_vessel.h
  examples/beacon/module.cpp
  DESTINATION "${VESSEL_INSTALL_DOCDIR}/examples/beacon")
