# Fails when a test's name holds what differs between two builds of one
# commit: gtest's dump of a parameter it cannot print ("40-byte object
# <A1-5C ...>") or an address ("0x55d2c0a1b2c0"). A parameterised case is
# named by its own name instead (a name generator, and PrintTo for the value).
#   cmake -DCTEST=... -DBUILD_DIR=... -P test_names.cmake
execute_process(COMMAND "${CTEST}" --show-only --test-dir "${BUILD_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed (${status}): ${err}")
endif()

string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" names "${listing}")
if(NOT names)
  message(FATAL_ERROR "no tests listed in ${BUILD_DIR}:\n${listing}")
endif()
set(unstable "")
foreach(name IN LISTS names)
  if(name MATCHES "[0-9]+-byte object <" OR name MATCHES "0x[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]")
    string(APPEND unstable "  ${name}\n")
  endif()
endforeach()
if(NOT unstable STREQUAL "")
  message(FATAL_ERROR "test names that change from build to build:\n${unstable}")
endif()
