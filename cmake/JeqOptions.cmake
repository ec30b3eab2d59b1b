# Compiler settings shared by every jeq target, applied through the interface
# target jeq_options so that third-party code keeps its own flags.
add_library(jeq_options INTERFACE)
target_compile_options(jeq_options INTERFACE -Wall -Wextra)
if(JEQ_WERROR)
  target_compile_options(jeq_options INTERFACE -Werror)
endif()
# g++ 12 reports overlapping or overflowing copies inside libstdc++'s own
# string and vector code when it inlines them at -O2 and above, where no such
# copy can happen (a known false-positive family, quiet from g++ 13 on).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(jeq_options INTERFACE -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds)
endif()
target_include_directories(jeq_options INTERFACE "${PROJECT_SOURCE_DIR}/src")

if(NOT JEQ_MEMORY_ACCOUNT)
  target_compile_definitions(jeq_options INTERFACE JEQ_NO_MEMORY_ACCOUNT)
endif()

if(JEQ_SANITIZE)
  set(JEQ_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${JEQ_SANITIZE_FLAGS})
  add_link_options(${JEQ_SANITIZE_FLAGS})
endif()

# jeq_library(NAME SOURCES... DEPS ...): one static library of a subsystem.
function(jeq_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC jeq_options ${ARG_DEPS})
endfunction()

# jeq_test(NAME SOURCES... DEPS ...): one GoogleTest executable registered with CTest.
function(jeq_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE jeq_options ${ARG_DEPS} GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/cpp")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "JEQ_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
