# Runs PROGRAM with the arguments in ARGS (a ;-list) and fails unless its
# standard output equals the contents of EXPECTED byte for byte.
execute_process(COMMAND ${PROGRAM} ${ARGS} OUTPUT_VARIABLE out ERROR_VARIABLE errors RESULT_VARIABLE status)
file(READ "${EXPECTED}" want)
if(NOT out STREQUAL want)
  message(FATAL_ERROR "output of ${PROGRAM} ${ARGS} (status ${status}):\n${out}${errors}\nexpected:\n${want}")
endif()
