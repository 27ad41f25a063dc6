# `cmake --install BUILD --prefix P` lays out:
#   P/bin/vessel-host
#   P/lib/vessel-host/libvesselhost.so      the host library
#   P/lib/vessel-host/modules/*.so          the shipped modules, found by the host
#   P/include/vessel-frame/frame/...        the host interface and the module frame
#   P/lib/cmake/VesselFrame/                the CMake package
#   P/share/vessel-host/scenarios/          scenario files
#   P/share/doc/vessel-host/                README, docs/, the example module
# Other parts of the project add their files to these folders through the
# VESSEL_INSTALL_* variables (web files: VESSEL_INSTALL_WEBDIR).
include(CMakePackageConfigHelpers)

install(TARGETS vessel-host EXPORT VesselFrameTargets RUNTIME DESTINATION "${VESSEL_INSTALL_BINDIR}")
install(TARGETS vesselhost LIBRARY DESTINATION "${VESSEL_INSTALL_LIBDIR}")
install(TARGETS Tamsorel TSDome1 TSDome2 TSDome3 LIBRARY DESTINATION "${VESSEL_INSTALL_MODULEDIR}")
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

install(FILES scenarios/jettison.scn DESTINATION "${VESSEL_INSTALL_DATADIR}/scenarios")
install(FILES
  README.md
  docs/host.md
  docs/jettison.png
  docs/physics.md
  docs/run.md
  docs/scenario-format.md
  docs/recording.png
  docs/validate.md
  docs/viewer.md
  docs/writing-a-module.md
  DESTINATION "${VESSEL_INSTALL_DOCDIR}")
install(FILES
  examples/beacon/CMakeLists.txt
  examples/beacon/beacon.scn
  examples/beacon/beacon_vessel.cpp
  examples/beacon/beacon_vessel.h
  examples/beacon/module.cpp
  DESTINATION "${VESSEL_INSTALL_DOCDIR}/examples/beacon")
