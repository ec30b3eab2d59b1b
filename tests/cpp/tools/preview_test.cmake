# Makes WORKSPACE afresh and empty, runs `PROGRAM preview WORKSPACE FILE
# FLAGS...` (FLAGS separated by "|") and fails unless the exit status
# is STATUS and the standard output equals the contents of EXPECTED (or, with
# MATCH, matches that regular expression).
file(REMOVE_RECURSE "${WORKSPACE}")
file(MAKE_DIRECTORY "${WORKSPACE}")
string(REPLACE "|" ";" flags "${FLAGS}")
execute_process(COMMAND ${PROGRAM} preview ${WORKSPACE} ${FILE} ${flags}
  OUTPUT_VARIABLE out ERROR_VARIABLE errors RESULT_VARIABLE status)
file(REMOVE_RECURSE "${WORKSPACE}")
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "status ${status}, expected ${STATUS}:\n${out}${errors}")
endif()
if(DEFINED MATCH)
  if(NOT out MATCHES "${MATCH}")
    message(FATAL_ERROR "output:\n${out}${errors}\ndoes not match:\n${MATCH}")
  endif()
else()
  file(READ "${EXPECTED}" want)
  if(NOT out STREQUAL want)
    message(FATAL_ERROR "output:\n${out}${errors}\nexpected:\n${want}")
  endif()
endif()
