# Writes the manual page vessel-host(1), gzipped, from the built program's own
# help, so that the page says what the program does:
#   cmake -DHOST=.../vessel-host -DHELP2MAN=.../help2man -DOUTPUT=.../vessel-host.1
#         -P ManualPage.cmake
# help2man reads `vessel-host --help` and `--version`; each subcommand's own
# --help becomes a subsection of COMMANDS. The result is OUTPUT.gz.

function(help_of variable)
  execute_process(COMMAND "${HOST}" ${ARGN} --help
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " arguments ${ARGN})
    message(FATAL_ERROR "`vessel-host ${arguments} --help` failed (${status}):\n${err}")
  endif()
  set(${variable} "${out}" PARENT_SCOPE)
endfunction()

# The names listed under "Subcommands:" in the program's help.
function(subcommands_of help variable)
  string(FIND "${help}" "\nSubcommands:\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "`vessel-host --help` lists no subcommands:\n${help}")
  endif()
  string(SUBSTRING "${help}" ${at} -1 listed)
  string(REGEX MATCHALL "\n  [a-z][a-z-]*" names "${listed}")
  list(TRANSFORM names STRIP)
  set(${variable} "${names}" PARENT_SCOPE)
endfunction()

# Help text as roff that shows it as printed: backslashes escaped, no line
# read as a request, and the program named without the folder it ran from.
function(as_roff text variable)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "${HOST}" "vessel-host" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${variable} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

help_of(top)
subcommands_of("${top}" commands)
set(include "[COMMANDS]\n")
foreach(command ${commands})
  help_of(help ${command})
  as_roff("${help}" roff)
  string(APPEND include ".SS \"vessel-host ${command}\"\n${roff}")
endforeach()
string(APPEND include "[ENVIRONMENT]
.TP
.B VESSEL_MODULE_PATH
Colon-separated folders searched for vessel modules, after any
.B \\-\\-modules
folder and before the host's own module folder.
[FILES]
.TP
.I PREFIX/lib/vessel-host/modules/
The shipped modules, found relative to the host library, so that the
installed tree may be moved.
.TP
.I PREFIX/share/doc/vessel-host/
The documentation: README.md, docs/ and the example module.
")
file(WRITE "${OUTPUT}.include" "${include}")

get_filename_component(bindir "${HOST}" DIRECTORY)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "PATH=${bindir}:$ENV{PATH}"
          "${HELP2MAN}" --no-info --section=1 --manual=vessel-host
          "--name=run, fly, inspect and validate vessel modules without the simulator"
          "--include=${OUTPUT}.include" "--output=${OUTPUT}" vessel-host
  RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed (${status}):\n${err}")
endif()
execute_process(COMMAND gzip -9nf "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${OUTPUT} failed (${status})")
endif()
