# BLAKE3, the reference C library. A packaged library is used when the system
# has one; otherwise the reference C sources installed by Debian's
# librust-blake3-dev are compiled here (never copied into the repository).
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(LIBBLAKE3 QUIET IMPORTED_TARGET libblake3)
endif()
if(NOT LIBBLAKE3_FOUND)
  find_package(blake3 CONFIG QUIET)
endif()

add_library(jeq_blake3 INTERFACE)
if(LIBBLAKE3_FOUND)
  message(STATUS "BLAKE3: system library (pkg-config)")
  target_link_libraries(jeq_blake3 INTERFACE PkgConfig::LIBBLAKE3)
elseif(TARGET BLAKE3::blake3)
  message(STATUS "BLAKE3: system library (CMake config)")
  target_link_libraries(jeq_blake3 INTERFACE BLAKE3::blake3)
else()
  set(JEQ_BLAKE3_SOURCE_DIR "" CACHE PATH "Folder holding the BLAKE3 reference C sources")
  if(NOT JEQ_BLAKE3_SOURCE_DIR)
    file(GLOB _blake3_candidates LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
    list(SORT _blake3_candidates COMPARE NATURAL ORDER DESCENDING)
    list(GET _blake3_candidates 0 _first)
    if(_first AND EXISTS "${_first}/blake3.h")
      set(JEQ_BLAKE3_SOURCE_DIR "${_first}" CACHE PATH "" FORCE)
    endif()
  endif()
  if(NOT EXISTS "${JEQ_BLAKE3_SOURCE_DIR}/blake3.h")
    message(FATAL_ERROR "BLAKE3 not found: install libblake3-dev or librust-blake3-dev (scripts/setup does)")
  endif()
  message(STATUS "BLAKE3: reference C sources from ${JEQ_BLAKE3_SOURCE_DIR}")
  set(_d "${JEQ_BLAKE3_SOURCE_DIR}")
  set(_srcs "${_d}/blake3.c" "${_d}/blake3_dispatch.c" "${_d}/blake3_portable.c")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
    # The unix assembly units carry every x86-64 kernel; dispatch picks one at run time.
    list(APPEND _srcs
      "${_d}/blake3_sse2_x86-64_unix.S" "${_d}/blake3_sse41_x86-64_unix.S"
      "${_d}/blake3_avx2_x86-64_unix.S" "${_d}/blake3_avx512_x86-64_unix.S")
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
    list(APPEND _srcs "${_d}/blake3_neon.c")
  else()
    set(_portable_only ON)
  endif()
  # Shared where the layers are (JEQ_LIBRARY_TYPE): each layer that hashes
  # would otherwise hold its own copy.
  add_library(jeq_blake3_ref ${JEQ_LIBRARY_TYPE} ${_srcs})
  target_include_directories(jeq_blake3_ref SYSTEM PUBLIC "${_d}")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
    target_compile_definitions(jeq_blake3_ref PRIVATE BLAKE3_USE_NEON=1)
  endif()
  if(_portable_only)
    target_compile_definitions(jeq_blake3_ref PRIVATE
      BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
  endif()
  # The sanitizers add nothing to third-party hashing code and slow it badly.
  target_compile_options(jeq_blake3_ref PRIVATE -w -O3 -fno-sanitize=all)
  target_link_libraries(jeq_blake3 INTERFACE jeq_blake3_ref)
endif()
