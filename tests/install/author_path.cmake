# A module author's whole path on an installed tree: install the build into
# a fresh prefix, move the prefix elsewhere, then configure, build and
# validate the example module against it with nothing but find_package.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=... -P author_path.cmake
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/doc_links.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
foreach(file
    bin/vessel-host
    lib/vessel-host/libvesselhost.so
    lib/vessel-host/modules/Tamsorel.so lib/vessel-host/modules/TSDome1.so
    lib/vessel-host/modules/TSDome2.so lib/vessel-host/modules/TSDome3.so
    lib/vessel-host/modules/Tamsorel.keys lib/vessel-host/modules/TSDome1.keys
    lib/vessel-host/modules/TSDome2.keys lib/vessel-host/modules/TSDome3.keys
    include/vessel-frame/frame/module.h include/vessel-frame/frame/host/vessel.h
    lib/cmake/VesselFrame/VesselFrameConfig.cmake lib/cmake/VesselFrame/VesselFrameConfigVersion.cmake
    share/vessel-host/scenarios/jettison.scn share/vessel-host/scenarios/jettison-in-orbit.scn
    share/man/man1/vessel-host.1.gz
    share/doc/vessel-host/LICENSE share/doc/vessel-host/THIRD-PARTY-NOTICES
    share/doc/vessel-host/README.md share/doc/vessel-host/BENCHMARKS.md)
  if(NOT EXISTS "${WORK_DIR}/prefix/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Every page of the documentation and every picture, where the repository has it.
file(GLOB_RECURSE pages RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/docs/*.md" "${SOURCE_DIR}/docs/*.png")
foreach(page ${pages})
  if(NOT EXISTS "${WORK_DIR}/prefix/share/doc/vessel-host/${page}")
    message(FATAL_ERROR "not installed: ${page}")
  endif()
endforeach()
# Nothing installed may point back into the build tree: no run path, no
# folder among its constants (debug information may name the sources).
foreach(file bin/vessel-host lib/vessel-host/libvesselhost.so lib/vessel-host/modules/Tamsorel.so)
  run_output(dynamic readelf -d "${WORK_DIR}/prefix/${file}")
  run_output(constants readelf -p .rodata "${WORK_DIR}/prefix/${file}")
  string(FIND "${dynamic}${constants}" "${BUILD_DIR}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${file} names the build tree:\n${dynamic}")
  endif()
endforeach()

# The tree works wherever it is put.
file(RENAME "${WORK_DIR}/prefix" "${WORK_DIR}/moved")
set(host "${WORK_DIR}/moved/bin/vessel-host")
expect_links_resolve("${WORK_DIR}/moved/share/doc/vessel-host")
run_output(version "${host}" --version)
expect_equal("${version}" "vessel-host ${VERSION}\n" "--version")
run_output(report "${host}" validate Tamsorel TSDome2 --include "^load\\." --seed 1 --json -)
string(JSON file GET "${report}" modules 0 file)
expect_equal("${file}" "${WORK_DIR}/moved/lib/vessel-host/modules/Tamsorel.so" "the module the moved host found")
string(JSON outcome GET "${report}" outcome)
expect_equal("${outcome}" "SUCCESS" "validate on the moved tree")

# The example, as its author builds and tests it.
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples/beacon" -B "${WORK_DIR}/beacon" -G Ninja
    "-DCMAKE_PREFIX_PATH=${WORK_DIR}/moved" -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build "${WORK_DIR}/beacon")
run_output(tests ${CMAKE_CTEST_COMMAND} --test-dir "${WORK_DIR}/beacon" --output-on-failure)
foreach(name validate.Beacon fly.beacon)
  if(NOT tests MATCHES "${name} [.]+ +Passed")
    message(FATAL_ERROR "the example's test ${name} did not pass:\n${tests}")
  endif()
endforeach()
# The example's key table lies beside its module, where the host finds it.
run_output(keys "${host}" inspect --modules "${WORK_DIR}/beacon" Beacon)
if(NOT keys MATCHES "\nKeys \\(1\\)\n  key +what it does\n  L +switch the light off and on\n")
  message(FATAL_ERROR "inspect shows no key table beside the author's module:\n${keys}")
endif()
# The module exports the seven entry points and nothing else.
run_output(symbols nm -D --defined-only "${WORK_DIR}/beacon/Beacon.so")
string(REGEX MATCHALL "[^ \n]+\n" names "${symbols}")
string(REPLACE "\n" "" names "${names}")
list(SORT names)
expect_equal("${names}"
  "ovcConsumeBufferedKey;ovcExit;ovcInit;ovcLoadStateEx;ovcSaveState;ovcSetClassCaps;ovcTimestep"
  "the example's exports")

# A newer major version than the one installed is refused.
file(WRITE "${WORK_DIR}/newer/CMakeLists.txt"
  "cmake_minimum_required(VERSION 3.25)\nproject(newer LANGUAGES CXX)\nfind_package(VesselFrame 99 CONFIG REQUIRED)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK_DIR}/newer" -B "${WORK_DIR}/newer/build" -G Ninja
                        "-DCMAKE_PREFIX_PATH=${WORK_DIR}/moved"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(status EQUAL 0 OR NOT errors MATCHES "version: ${VERSION}")
  message(FATAL_ERROR "find_package(VesselFrame 99) was not refused with the installed version named:\n${errors}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
