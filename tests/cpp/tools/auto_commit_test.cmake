# Makes WORKSPACE afresh, runs `PROGRAM preview WORKSPACE FILE --auto` and fails unless
# the exit status is STATUS and the output equals EXPECTED; then, when
# CONTENT is given, the file "x" must hold it; then `PROGRAM recover
# WORKSPACE` must print RECOVERED.
file(REMOVE_RECURSE "${WORKSPACE}")
file(MAKE_DIRECTORY "${WORKSPACE}")
function(expect_run status expected)
  execute_process(COMMAND ${PROGRAM} ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE errors RESULT_VARIABLE got)
  if(NOT got STREQUAL status OR NOT out STREQUAL expected)
    file(REMOVE_RECURSE "${WORKSPACE}")
    message(FATAL_ERROR "${ARGN}: status ${got}, output:\n${out}${errors}\nexpected status ${status}, output:\n${expected}")
  endif()
endfunction()
expect_run(${STATUS} "${EXPECTED}" preview ${WORKSPACE} ${FILE} --auto)
if(DEFINED CONTENT)
  file(READ "${WORKSPACE}/x" content)
  if(NOT content STREQUAL CONTENT)
    file(REMOVE_RECURSE "${WORKSPACE}")
    message(FATAL_ERROR "x holds \"${content}\", expected \"${CONTENT}\"")
  endif()
endif()
expect_run(0 "${RECOVERED}" recover ${WORKSPACE})
file(REMOVE_RECURSE "${WORKSPACE}")
