# The loader on the host: its portable sources with the stand-ins of test/host in place of the
# board-only pieces, in 32-bit code (unsigned long and pointers are 32 bits, as on the board).
# The host tests and the boot simulator link this one library; -m32 travels with it, so a
# program that links it is 32-bit whatever folder builds it.
include_guard(GLOBAL)

# Defines the library `loader_host` on the first call; later calls find it defined. Source
# properties belong to a folder, so the loader sources are named in the folder that defines it.
function(nq_loader_host_library)
  if(TARGET loader_host)
    return()
  endif()
  file(GLOB stand_ins CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/test/host/*.cc)
  nq_name_loader_sources(${NQ_LOADER_PORTABLE_SOURCES})
  add_library(loader_host STATIC ${NQ_LOADER_PORTABLE_SOURCES} ${stand_ins})
  target_compile_options(loader_host PUBLIC -m32)
  target_link_options(loader_host PUBLIC -m32)
  target_include_directories(loader_host PUBLIC ${NQ_LOADER_INCLUDES} ${CMAKE_SOURCE_DIR}/test/host)
  # Where tests find the host tools, the board build's programs and the source tree.
  target_compile_definitions(loader_host PUBLIC
    NQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NQ_BOARD_DIR="${NQ_BOARD_DIR}"
    NQ_TOOLS_DIR="${CMAKE_BINARY_DIR}/tools")
endfunction()
