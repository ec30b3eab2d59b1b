# Runs PROGRAM with the arguments in ARGS (a ;-list) and fails unless its
# standard output equals the contents of EXPECTED byte for byte. With
# WORKSPACE and ENTRIES (a |-list), the workspace must hold exactly those
# entries afterwards: a run changes nothing on the host.
execute_process(COMMAND ${PROGRAM} ${ARGS} OUTPUT_VARIABLE out ERROR_VARIABLE errors RESULT_VARIABLE status)
file(READ "${EXPECTED}" want)
if(NOT out STREQUAL want)
  message(FATAL_ERROR "output of ${PROGRAM} ${ARGS} (status ${status}):\n${out}${errors}\nexpected:\n${want}")
endif()
if(DEFINED WORKSPACE)
  file(GLOB_RECURSE found RELATIVE "${WORKSPACE}" LIST_DIRECTORIES true "${WORKSPACE}/*")
  list(SORT found)
  string(REPLACE "|" ";" entries "${ENTRIES}")
  if(NOT found STREQUAL entries)
    message(FATAL_ERROR "the workspace ${WORKSPACE} changed: ${found}, expected ${entries}")
  endif()
endif()
