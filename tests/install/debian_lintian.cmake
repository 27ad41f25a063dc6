# lintian, Debian's package checker, finds no error and no warning in the
# package `cpack -G DEB` makes. Without lintian the test is skipped, saying so.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -P debian_lintian.cmake
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")

find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message("SKIPPED: lintian is not installed (scripts/bootstrap.sh installs it)")
  return()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
run(cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}")
file(GLOB package "${WORK_DIR}/*.deb")
# Every tag at every level is printed, so that a failure shows the whole
# report; only errors (E:) and warnings (W:) fail the test.
execute_process(COMMAND "${LINTIAN}" --display-level ">=pedantic" --tag-display-limit 0
                        --fail-on error,warning "${package}"
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR report MATCHES "(^|\n)[EW]: ")
  message(FATAL_ERROR "lintian (${status}) on ${package}:\n${report}\n${errors}")
endif()
message("lintian on ${package}: no error, no warning\n${report}")
file(REMOVE_RECURSE "${WORK_DIR}")
