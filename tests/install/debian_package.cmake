# `cpack -G DEB` in the build folder: the package holds the installed tree
# under /usr, depends on the libraries its binaries need, and works once
# unpacked.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... -P debian_package.cmake
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
run(cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}")
file(GLOB packages "${WORK_DIR}/*.deb")
list(LENGTH packages count)
expect_equal("${count}" "1" "packages made")

run_output(depends dpkg-deb -f "${packages}" Depends)
foreach(library libc6 libstdc\\+\\+6 libgcc-s1 libfmt9 libpugixml1v5)
  if(NOT depends MATCHES "(^|, )${library} ")
    message(FATAL_ERROR "the package does not depend on ${library}: ${depends}")
  endif()
endforeach()
run_output(version dpkg-deb -f "${packages}" Version)
expect_equal("${version}" "${VERSION}\n" "the package's version")

run_output(contents dpkg-deb -c "${packages}")
foreach(file ./usr/bin/vessel-host ./usr/lib/vessel-host/modules/Tamsorel.so
             ./usr/include/vessel-frame/frame/module.h ./usr/lib/cmake/VesselFrame/VesselFrameConfig.cmake
             ./usr/share/vessel-host/scenarios/jettison.scn)
  string(FIND "${contents}" " ${file}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not in the package: ${file}\n${contents}")
  endif()
endforeach()
if(contents MATCHES " \\./(bin|lib|include|share)/")
  message(FATAL_ERROR "files outside /usr:\n${contents}")
endif()

run(dpkg-deb -x "${packages}" "${WORK_DIR}/root")
run_output(report "${WORK_DIR}/root/usr/bin/vessel-host" validate TSDome1 --include exit-null --json -)
string(JSON outcome GET "${report}" outcome)
expect_equal("${outcome}" "SUCCESS" "validate from the unpacked package")
file(REMOVE_RECURSE "${WORK_DIR}")
