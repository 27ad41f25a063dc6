# add_vessel_module(NAME SOURCES... [DEFINITIONS defs...] [OUTPUT_DIR dir])
#
# Builds one vessel module: a shared library named exactly NAME plus the
# platform's suffix (no "lib" prefix) that exports the seven entry points and
# nothing else. The host's symbols stay undefined until the host loads it.
function(add_vessel_module name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "SOURCES;DEFINITIONS" ${ARGN})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR "${VESSEL_MODULE_DIR}")
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vessel_frame)
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${name}"
    LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIR}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/frame/module.map"
    "LINKER:--exclude-libs,ALL")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/frame/module.map")
endfunction()
