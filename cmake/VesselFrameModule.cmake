# The one way to build a vessel module, in this project and in a module
# author's own project (installed with the VesselFrame package).
#
# vessel_add_module(NAME SOURCES src... [DEFINITIONS def...] [OUTPUT_DIR dir] [KEYS file])
#
#   Builds NAME.so: a C++20 shared library named exactly as the vessel class
#   (no "lib" prefix), compiled with hidden visibility and linked with the
#   frame's version script, so that it exports the seven entry points and
#   nothing else. The host's own functions stay undefined until the host loads
#   the module. OUTPUT_DIR defaults to the current binary folder.
#   KEYS names the vessel's key table (the keys it takes, each with what it
#   does); it is copied beside the module as NAME.keys, where the host finds
#   it, and vessel_install_module installs it beside the installed module.
#
# vessel_install_module(NAME DESTINATION dir)
#
#   Installs NAME.so into dir, and its key table beside it as NAME.keys.
#
# vessel_add_validation(NAME [MODULE_DIR dir] [ARGS arg...])
#
#   Registers the CTest test "validate.NAME" that runs
#   `vessel-host validate NAME` on the built module, with any extra ARGS.

function(vessel_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT_DIR;KEYS" "SOURCES;DEFINITIONS")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "vessel_add_module(${name}): no SOURCES given")
  endif()
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  get_target_property(map VesselFrame::frame VESSEL_MODULE_MAP)
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE VesselFrame::frame)
  target_compile_features(${name} PRIVATE cxx_std_20)
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME "${name}"
    LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIR}"
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${map}"
    "LINKER:--exclude-libs,ALL")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${map}")
  if(ARG_KEYS)
    get_filename_component(keys "${ARG_KEYS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(copy "${ARG_OUTPUT_DIR}/${name}.keys")
    add_custom_command(OUTPUT "${copy}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${keys}" "${copy}"
      DEPENDS "${keys}" VERBATIM)
    # A source of the module: building the module copies the table.
    target_sources(${name} PRIVATE "${copy}")
    set_target_properties(${name} PROPERTIES VESSEL_MODULE_KEYS "${copy}")
  endif()
endfunction()

function(vessel_install_module name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DESTINATION" "")
  if(NOT ARG_DESTINATION)
    message(FATAL_ERROR "vessel_install_module(${name}): no DESTINATION given")
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION "${ARG_DESTINATION}")
  get_target_property(keys ${name} VESSEL_MODULE_KEYS)
  if(keys)
    install(FILES "${keys}" DESTINATION "${ARG_DESTINATION}")
  endif()
endfunction()

function(vessel_add_validation name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "MODULE_DIR" "ARGS")
  if(ARG_MODULE_DIR)
    set(dir "${ARG_MODULE_DIR}")
  elseif(TARGET ${name})
    set(dir "$<TARGET_FILE_DIR:${name}>")
  else()
    message(FATAL_ERROR "vessel_add_validation(${name}): no module target ${name} and no MODULE_DIR")
  endif()
  add_test(NAME validate.${name}
           COMMAND VesselFrame::vessel-host validate --modules "${dir}" ${ARG_ARGS} ${name})
endfunction()
