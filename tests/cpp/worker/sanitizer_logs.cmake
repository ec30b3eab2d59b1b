# Fails with every sanitizer report of the worker found in DIR. Reports stay
# until removed by hand, so a report fails every later check until read.
file(GLOB reports "${DIR}/*")
if(reports)
  set(text "")
  foreach(r IN LISTS reports)
    file(READ "${r}" body)
    string(APPEND text "${r}:\n${body}\n")
  endforeach()
  message(FATAL_ERROR "the worker's sanitizers reported (remove the files once read):\n${text}")
endif()
