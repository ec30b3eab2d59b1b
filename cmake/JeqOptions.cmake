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

# AddressSanitizer and ThreadSanitizer cannot share a process, so they are two
# builds. The thread build is for the tests labelled `threads`: jeq_test
# registers no other executable's tests there, and the target jeq_thread_tests
# builds no more than those tests need.
string(TOLOWER "${JEQ_SANITIZE}" _sanitize)
set(JEQ_THREAD_SANITIZER OFF)
if(_sanitize STREQUAL "thread")
  set(JEQ_THREAD_SANITIZER ON)
  set(JEQ_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(_sanitize MATCHES "^(address|on|yes|true|1)$")
  set(JEQ_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(NOT _sanitize MATCHES "^(off|no|false|0|)$")
  message(FATAL_ERROR "JEQ_SANITIZE=${JEQ_SANITIZE}: expected OFF, address (or ON) or thread")
endif()
if(JEQ_SANITIZE_FLAGS)
  add_compile_options(${JEQ_SANITIZE_FLAGS})
  add_link_options(${JEQ_SANITIZE_FLAGS})
  # Unoptimised, instrumented code is large and slow: -Og, with debug
  # sections compressed, makes the objects a third of the size, compiles in
  # less time than -O0 and halves the tests' run time, every check kept.
  add_compile_options($<$<CONFIG:Debug>:-Og> -gz)
  add_link_options(-gz)
  # The checkers' records are full of pointers: packed, their relative
  # relocations take a third less space in every library and executable.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" JEQ_LINKER_PACKS_RELOCS)
  if(JEQ_LINKER_PACKS_RELOCS)
    add_link_options(LINKER:-z,pack-relative-relocs)
  endif()
endif()

# Position-independent code (the extension and every layer linked into it)
# reaches a thread-local variable through a call. With descriptors that call
# keeps every register, so the hot paths that read the kept-block cache save
# none around it. The checker builds keep the model their runtimes expect.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-mtls-dialect=gnu2 JEQ_HAS_TLS_DESCRIPTORS)
if(JEQ_HAS_TLS_DESCRIPTORS AND NOT JEQ_SANITIZE_FLAGS)
  target_compile_options(jeq_options INTERFACE -mtls-dialect=gnu2)
endif()

# The checker builds link each layer as a shared library: linked statically,
# every test executable would carry its own instrumented copy of each layer
# it uses (hundreds of megabytes each) and relink them all whenever one
# layer changes. A changed layer relinks only itself: what links it loads
# the new one at start and needs no relink (a definition removed while a
# header still declares it shows up as an unresolved symbol at run time).
# Release builds and the package keep static libraries, so the extension
# and the worker ship no shared objects of their own.
if(JEQ_SANITIZE_FLAGS)
  set(JEQ_LIBRARY_TYPE SHARED)
  set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
else()
  set(JEQ_LIBRARY_TYPE STATIC)
endif()

# A checker build compiles each layer's files eight to a unit: under the
# checkers a file spends as long on the headers it shares with its neighbours
# (and on the inline code they bring) as on its own code, so a layer compiles
# in about 45% less CPU time. Files are then not each a unit of their own:
# two files of one layer may not define the same name in an anonymous
# namespace (or `static`) unless one of them is named in jeq_compile_alone.
# The package and the optimised programs scripts/test builds turn it on as
# well (the same units, so the compiler cache hands the package's objects
# over); a plain Release build compiles each file alone unless asked.
# JEQ_UNITY_BUILD=OFF compiles a changed file alone in a checker build too,
# for the quickest rebuild while editing.
if(JEQ_SANITIZE_FLAGS)
  option(JEQ_UNITY_BUILD "Compile each layer's files several to a unit" ON)
else()
  option(JEQ_UNITY_BUILD "Compile each layer's files several to a unit" OFF)
endif()

# jeq_compile_alone(FILE...): files of the current folder's layers that a
# checker build still compiles each as a unit of its own: they define in an
# anonymous namespace a name that a neighbour defines too, or a class with
# linkage that holds a type from one (which g++ reports outside a unit's main
# file).
function(jeq_compile_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# jeq_library(NAME [STATIC] SOURCES... DEPS ...): the library of one subsystem
# or layer. STATIC keeps it static in every build (code that a Python
# extension links, whose Python symbols resolve only when it is imported).
# A shared layer must resolve every symbol it uses in its own DEPS: a call
# into a layer it does not name fails its link.
function(jeq_library name)
  cmake_parse_arguments(ARG "STATIC" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_STATIC)
    add_library(${name} STATIC ${ARG_SOURCES})
  else()
    add_library(${name} ${JEQ_LIBRARY_TYPE} ${ARG_SOURCES})
  endif()
  target_link_libraries(${name} PUBLIC jeq_options ${ARG_DEPS})
  if(JEQ_LIBRARY_TYPE STREQUAL "SHARED" AND NOT ARG_STATIC)
    target_link_options(${name} PRIVATE LINKER:-z,defs)
  endif()
  if(JEQ_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# jeq_link_layers_statically(TARGET LIBRARY): links the executable TARGET to
# LIBRARY and the layers beneath it. Where the layers are shared libraries,
# it links instead the objects it needs from a thin archive of theirs (paths,
# no copies), for a small program that must start as fast as a static one
# (loading every layer it touches costs a checked process a tenth of a
# second or more); it then loads no shared layer, so no layer is there twice.
function(jeq_link_layers_statically target library)
  if(NOT JEQ_LIBRARY_TYPE STREQUAL "SHARED")
    target_link_libraries(${target} PRIVATE ${library})
    return()
  endif()
  # The layers beneath LIBRARY, and what they link that is not a layer.
  set(layers "")
  set(others "")
  set(pending ${library})
  while(pending)
    list(POP_FRONT pending item)
    if(item IN_LIST layers OR item IN_LIST others)
      continue()
    endif()
    if(TARGET ${item})
      get_target_property(type ${item} TYPE)
      if(type STREQUAL "SHARED_LIBRARY" AND NOT item MATCHES "::")
        list(APPEND layers ${item})
        get_target_property(deps ${item} LINK_LIBRARIES)
        list(APPEND pending ${deps})
        continue()
      endif()
    endif()
    list(APPEND others ${item})
  endwhile()
  set(archive ${target}_layer_objects)
  set(objects "")
  foreach(layer IN LISTS layers)
    list(APPEND objects $<TARGET_OBJECTS:${layer}>)
  endforeach()
  add_library(${archive} STATIC ${objects})
  set_target_properties(${archive} PROPERTIES LINKER_LANGUAGE CXX STATIC_LIBRARY_OPTIONS --thin)
  foreach(layer IN LISTS layers)
    target_include_directories(${archive} INTERFACE $<TARGET_PROPERTY:${layer},INTERFACE_INCLUDE_DIRECTORIES>)
    target_include_directories(${archive} SYSTEM INTERFACE
      $<TARGET_PROPERTY:${layer},INTERFACE_SYSTEM_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${archive} INTERFACE $<TARGET_PROPERTY:${layer},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
  target_link_libraries(${archive} INTERFACE ${others})
  target_link_libraries(${target} PRIVATE ${archive})
endfunction()

# jeq_test(NAME [THREADS] SOURCES... DEPS ...): one GoogleTest executable
# registered with CTest. THREADS marks an executable whose tests start threads:
# its tests carry the CTest label `threads` and also run under ThreadSanitizer.
# Keep such executables to the tests that start threads.
function(jeq_test name)
  cmake_parse_arguments(ARG "THREADS" "" "SOURCES;DEPS" ${ARGN})
  if(JEQ_THREAD_SANITIZER AND NOT ARG_THREADS)
    # Still defined, for commands that name it, but never built or run here.
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${name} ${ARG_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE jeq_options ${ARG_DEPS} jeq_test_support GTest::gtest_main)
  target_precompile_headers(${name} REUSE_FROM jeq_test_support)
  if(JEQ_TEST_LAUNCHER)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${JEQ_TEST_LAUNCHER}")
  endif()
  set(properties ENVIRONMENT "JEQ_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_THREADS)
    list(APPEND properties LABELS threads)
    add_dependencies(jeq_thread_tests ${name})
  elseif(JEQ_THREAD_SANITIZER)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()
