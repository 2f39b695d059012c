# The loader's sources. Everything outside a `target/` folder is portable and compiles in both
# builds; the `target/` folders hold the few pieces only the board can run (entry code, CPU
# operations, memory-mapped access, the C library's hooks). The host build puts the stand-ins
# of test/host in their place. Paths start at the tree's root, wherever the including build
# was configured from.

get_filename_component(NQ_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/boards.cmake)
set(NQ_LOADER_DIRS server/src uart/src cxx/lib)
set(NQ_LOADER_INCLUDES
  ${NQ_BOARD_INCLUDE}
  ${NQ_ROOT}/server/src
  ${NQ_ROOT}/server/src/ARCH-arm
  ${NQ_ROOT}/uart/include
  ${NQ_ROOT}/cxx/lib/io
  ${NQ_ROOT}/cxx/lib/base)
# The board build's headers of the target-only pieces that must be inline (raw register
# access); the host build finds headers of the same names among its stand-ins in test/host.
set(NQ_LOADER_TARGET_INCLUDES ${NQ_ROOT}/server/src/ARCH-arm/target)

set(_globs)
foreach(dir ${NQ_LOADER_DIRS})
  list(APPEND _globs ${NQ_ROOT}/${dir}/*.cc ${NQ_ROOT}/${dir}/*.S)
endforeach()
file(GLOB_RECURSE NQ_LOADER_ALL_SOURCES CONFIGURE_DEPENDS ${_globs})
# Of the SoC files in server/src/platform, only the board's.
list(FILTER NQ_LOADER_ALL_SOURCES EXCLUDE REGEX "/server/src/platform/[^/]*$")
list(APPEND NQ_LOADER_ALL_SOURCES ${NQ_ROOT}/server/src/platform/${NQ_PLATFORM_soc}.cc)

set(NQ_LOADER_PORTABLE_SOURCES ${NQ_LOADER_ALL_SOURCES})
list(FILTER NQ_LOADER_PORTABLE_SOURCES EXCLUDE REGEX "/target/")
set(NQ_LOADER_TARGET_SOURCES ${NQ_LOADER_ALL_SOURCES})
list(FILTER NQ_LOADER_TARGET_SOURCES INCLUDE REGEX "/target/")

# The banner's build line, fixed when the build is configured: the build number is the number
# of commits of the git checkout (0 outside one), the date is SOURCE_DATE_EPOCH when that is
# set (reproducible builds), else the time of configuration, in UTC.
execute_process(COMMAND git -C ${NQ_ROOT} rev-list --count HEAD
  OUTPUT_VARIABLE NQ_BUILD_NUMBER OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _git_result ERROR_QUIET)
if(NOT _git_result EQUAL 0 OR NOT NQ_BUILD_NUMBER MATCHES "^[0-9]+$")
  set(NQ_BUILD_NUMBER 0)
endif()
string(TIMESTAMP NQ_BUILD_DATE "%Y-%m-%d %H:%M:%S UTC" UTC)

# The build line's definitions, on the boot driver's source among `ARGN`.
function(nq_build_line_definitions)
  foreach(src ${ARGN})
    if(src MATCHES "/server/src/startup\\.cc$")
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS
        "NQ_BUILD_NUMBER=${NQ_BUILD_NUMBER}" "NQ_BUILD_DATE=\"${NQ_BUILD_DATE}\"")
    endif()
  endforeach()
endfunction()

# Assertion reports name the source as "pkg/bootstrap/<path without extension>". Source
# properties belong to a directory, so the directory that builds a target calls this; it also
# gives the boot driver its build line.
function(nq_name_loader_sources)
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${NQ_ROOT} ${src})
    string(REGEX REPLACE "\\.[^./]+$" "" rel ${rel})
    set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS "NQ_SOURCE=\"pkg/bootstrap/${rel}\"")
  endforeach()
  nq_build_line_definitions(${ARGN})
endfunction()
