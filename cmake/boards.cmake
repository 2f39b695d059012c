# Boards: each one is a file boards/NAME.board, one fact a line ("key value", "#" starts a
# comment). NQ_PLATFORM chooses the board a build is for; everything else takes the board's
# facts from here: the loader (its record, made from the file, and its link address), the
# image tool and the simulator (which read the record from the loader), the emulator tests
# (the NQ_QEMU_* variables below) and the host tests (the table of every board).
include_guard(GLOBAL)

# The keys a board file holds, each exactly once, in the order of the loader's record.
set(NQ_BOARD_KEYS name title soc ram_base probe_mb ram_end link_address module_area uart_kind
  uart_base uart_irq wdog_base qemu_machine qemu_ram_base qemu_ram qemu_cpus qemu_midr qemu_entry
  qemu_psci dtb)
# And, outside the record, the entry code's: where it learns which CPUs the firmware released.
list(APPEND NQ_BOARD_KEYS cpu_release)
set(_hex "^0x[0-9a-fA-F]+$")
set(_dec "^[1-9][0-9]*$")
set(NQ_BOARD_KEY_FORMAT_ram_base ${_hex})
set(NQ_BOARD_KEY_FORMAT_ram_end ${_hex})
set(NQ_BOARD_KEY_FORMAT_link_address ${_hex})
set(NQ_BOARD_KEY_FORMAT_module_area ${_hex})
set(NQ_BOARD_KEY_FORMAT_uart_base ${_hex})
set(NQ_BOARD_KEY_FORMAT_wdog_base ${_hex})
set(NQ_BOARD_KEY_FORMAT_qemu_midr ${_hex})
set(NQ_BOARD_KEY_FORMAT_qemu_ram_base ${_hex})
set(NQ_BOARD_KEY_FORMAT_probe_mb ${_dec})
set(NQ_BOARD_KEY_FORMAT_uart_irq ${_dec})
set(NQ_BOARD_KEY_FORMAT_qemu_cpus ${_dec})
set(NQ_BOARD_KEY_FORMAT_name "^[a-z0-9_]+$")
set(NQ_BOARD_KEY_FORMAT_soc "^[a-z0-9_]+$")
set(NQ_BOARD_KEY_FORMAT_uart_kind "^[a-z0-9_]+$")
set(NQ_BOARD_KEY_FORMAT_qemu_ram "^[1-9][0-9]*[MG]$")
set(NQ_BOARD_KEY_FORMAT_qemu_entry "^(hyp|svc)$")
set(NQ_BOARD_KEY_FORMAT_cpu_release "^(imx6_src|psci)$")
set(NQ_BOARD_KEY_FORMAT_qemu_psci "^(yes|no)$")
set(NQ_BOARD_KEY_FORMAT_dtb "^[a-z0-9_.-]+\\.dtb$")

# The folder of the board files; a test of this file points it elsewhere.
get_filename_component(_boards ${CMAKE_CURRENT_LIST_DIR}/../boards ABSOLUTE)
set(NQ_BOARDS_DIR ${_boards} CACHE PATH "The board files")
file(GLOB _board_files CONFIGURE_DEPENDS ${NQ_BOARDS_DIR}/*.board)
set(NQ_PLATFORMS)
foreach(f ${_board_files})
  get_filename_component(n ${f} NAME_WE)
  list(APPEND NQ_PLATFORMS ${n})
endforeach()

# Reads boards/NAME.board into PREFIX_<key>; a missing file, an unknown, repeated, missing or
# malformed key stops the configuration with the line at fault.
function(nq_read_board name prefix)
  set(file ${NQ_BOARDS_DIR}/${name}.board)
  if(NOT EXISTS ${file})
    string(REPLACE ";" ", " known "${NQ_PLATFORMS}")
    message(FATAL_ERROR "NQ_PLATFORM=${name}: no board file boards/${name}.board "
      "(the boards: ${known})")
  endif()
  file(STRINGS ${file} lines)
  set(seen)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([a-z_]+)[ \t]+([^ \t].*)$")
      message(FATAL_ERROR "${file}: \"${line}\" is not a key and a value")
    endif()
    set(key ${CMAKE_MATCH_1})
    set(value ${CMAKE_MATCH_2})
    if(NOT key IN_LIST NQ_BOARD_KEYS)
      message(FATAL_ERROR "${file}: unknown key \"${key}\"")
    endif()
    if(key IN_LIST seen)
      message(FATAL_ERROR "${file}: \"${key}\" given twice")
    endif()
    list(APPEND seen ${key})
    if(DEFINED NQ_BOARD_KEY_FORMAT_${key} AND NOT value MATCHES "${NQ_BOARD_KEY_FORMAT_${key}}")
      message(FATAL_ERROR "${file}: ${key} \"${value}\" does not match ${NQ_BOARD_KEY_FORMAT_${key}}")
    endif()
    set(${prefix}_${key} "${value}" PARENT_SCOPE)
    set(_${key} "${value}")
  endforeach()
  foreach(key ${NQ_BOARD_KEYS})
    if(NOT key IN_LIST seen)
      message(FATAL_ERROR "${file}: no ${key}")
    endif()
  endforeach()
  string(LENGTH "${_name}" n)
  if(n GREATER 15)
    message(FATAL_ERROR "${file}: the name \"${_name}\" is longer than 15 characters")
  endif()
  if(NOT _name STREQUAL name)
    message(FATAL_ERROR "${file}: its name is \"${_name}\", not its file's")
  endif()
  # A SoC is its board code and its UART driver, whose header says how a board file names
  # the UART's family (NQ_UART_KIND_<soc>).
  foreach(f server/src/platform/${_soc}.cc uart/include/uart_${_soc}.h)
    if(NOT EXISTS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../${f})
      message(FATAL_ERROR "${file}: soc \"${_soc}\" has no ${f}")
    endif()
  endforeach()
endfunction()

# The initialiser of the loader's record of board NAME (server/src/board.h), into VAR.
function(nq_board_record name var)
  nq_read_board(${name} b)
  set(${var} "{ {}, \"${b_name}\", ${b_ram_base}, ${b_probe_mb}, ${b_ram_end}ULL, \
${b_link_address}, ${b_module_area}, NQ_UART_KIND_${b_soc}(${b_uart_kind}), ${b_uart_base}, \
${b_uart_irq}, ${b_wdog_base} }" PARENT_SCOPE)
endfunction()

set(NQ_PLATFORM imx6ul CACHE STRING "The board the build is for: a file boards/NAME.board")
set_property(CACHE NQ_PLATFORM PROPERTY STRINGS ${NQ_PLATFORMS})
nq_read_board(${NQ_PLATFORM} NQ_PLATFORM)

# What the emulator tests boot the build's programs on, and the board's device tree as the
# firmware hands it over (fetched by scripts/deps.sh into the build folder's deps/dtb).
set(NQ_QEMU_MACHINE ${NQ_PLATFORM_qemu_machine})
set(NQ_QEMU_RAM ${NQ_PLATFORM_qemu_ram})
set(NQ_QEMU_CPUS ${NQ_PLATFORM_qemu_cpus})
get_filename_component(_deps "${CMAKE_BINARY_DIR}/../deps" ABSOLUTE)
set(NQ_DEPS_DIR "${_deps}" CACHE PATH "What scripts/deps.sh fetches: U-Boot, the boards' trees")
set(NQ_BOARD_DTB ${NQ_DEPS_DIR}/dtb/${NQ_PLATFORM_dtb})

# The build's board for the loader: NQ_BOARD_RECORD and the link address.
set(NQ_BOARD_INCLUDE ${CMAKE_BINARY_DIR}/board_include)
nq_board_record(${NQ_PLATFORM} _record)
file(CONFIGURE OUTPUT ${NQ_BOARD_INCLUDE}/board_values.h CONTENT
"// The build's board, made by cmake/boards.cmake from boards/${NQ_PLATFORM}.board.
#pragma once
#include \"uart_${NQ_PLATFORM_soc}.h\"
#define NQ_BOARD_RECORD ${_record}
")

# The build's board for the entry code (crt0.S): where it learns which CPUs the firmware has
# released.
string(TOUPPER ${NQ_PLATFORM_cpu_release} _release)
file(CONFIGURE OUTPUT ${NQ_BOARD_INCLUDE}/board_entry.h CONTENT
"/* The build's board for the entry code, made by cmake/boards.cmake from
   boards/${NQ_PLATFORM}.board. */
#pragma once
#define NQ_CPU_RELEASE_${_release} 1
")

# Every board, for the host tests and the simulator: each record with the facts of its
# emulated board (test/host/board_table.h).
set(_table "// Every board of boards/, made by cmake/boards.cmake.\n")
set(_socs "// The UART drivers of every board's SoC, made by cmake/boards.cmake.\n#pragma once\n")
foreach(p ${NQ_PLATFORMS})
  nq_read_board(${p} b)
  string(FIND "${_socs}" "uart_${b_soc}.h" _known)
  if(_known EQUAL -1)
    string(APPEND _socs "#include \"uart_${b_soc}.h\"\n")
  endif()
  nq_board_record(${p} r)
  string(REGEX REPLACE "[MG]$" "" ram ${b_qemu_ram})
  if(b_qemu_ram MATCHES "G$")
    math(EXPR ram "${ram} * 1024")
  endif()
  set(entry_hyp false)
  if(b_qemu_entry STREQUAL "hyp")
    set(entry_hyp true)
  endif()
  set(has_psci false)
  if(b_qemu_psci STREQUAL "yes")
    set(has_psci true)
  endif()
  string(APPEND _table "{ Board::with_magic(${r}), \"${b_title}\", \"${b_qemu_machine}\", ${ram}, ${b_qemu_cpus}, \
${b_qemu_midr}, ${entry_hyp}, ${has_psci} },\n")
endforeach()
file(CONFIGURE OUTPUT ${NQ_BOARD_INCLUDE}/board_table.inc CONTENT "${_table}")
file(CONFIGURE OUTPUT ${NQ_BOARD_INCLUDE}/board_socs.h CONTENT "${_socs}")
