# Board programs and emulator tests, for every folder of the board build.

# The test harness's first program (test/qemu/harness), which every emulator test boots first.
set(NQ_QEMU_HARNESS ${CMAKE_BINARY_DIR}/test/qemu/qemu_harness.bin)

# Memory of the emulated board outside its RAM, where the test programs that stand in for a
# firmware keep what must outlive the boot (the loader may use all of its RAM): the SoC's
# on-chip RAM, which QEMU's sabrelite maps at 0x00900000 (the i.MX 6's OCRAM); 0 where none is
# known.
if(NQ_QEMU_MACHINE STREQUAL "sabrelite")
  set(NQ_QEMU_RESIDENT 0x00900000)
else()
  set(NQ_QEMU_RESIDENT 0)
endif()

# The emulated board of the build's board file: QEMU's machine and RAM for scripts/qemu-run.sh,
# and, where its firmware answers no PSCI call, the watchdog through which the harness answers
# (scripts/qemu-pack.sh; 0 elsewhere).
set(NQ_QEMU_RUN_ARGS --machine ${NQ_QEMU_MACHINE} --mem ${NQ_QEMU_RAM})
if(NQ_PLATFORM_qemu_psci STREQUAL "yes")
  set(NQ_PSCI_WATCHDOG 0)
  set(_harness_args "")
else()
  set(NQ_PSCI_WATCHDOG ${NQ_PLATFORM_wdog_base})
  set(_harness_args " --harness ${NQ_QEMU_HARNESS} --psci-watchdog ${NQ_PSCI_WATCHDOG}")
endif()
# The same for `make run`, as scripts/run-image.sh takes them, with the board's device tree.
set(_emulator "--machine ${NQ_QEMU_MACHINE} --mem ${NQ_QEMU_RAM} --cpus ${NQ_QEMU_CPUS} \
--dtb ${NQ_BOARD_DTB}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/run-image.args CONTENT "${_emulator}${_harness_args}\n")

# A board program linked with its own script, and its raw image NAME.bin.
function(nq_board_program name)
  cmake_parse_arguments(P "" "LINKER_SCRIPT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  set_target_properties(${name} PROPERTIES SUFFIX .elf LINK_DEPENDS ${P_LINKER_SCRIPT})
  target_link_options(${name} PRIVATE -T ${P_LINKER_SCRIPT})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin)
endfunction()

# What the tests need to know of the emulated board beyond its board file. The generic timer
# (CNTPCT, by which tests count instructions) and the virtualization extensions (HYP mode) come
# together, on the Cortex-A7, A12, A15 and A17; the Cortex-A9 (part 0xc09) has neither.
math(EXPR _part "(${NQ_PLATFORM_qemu_midr} >> 4) & 0xfff" OUTPUT_FORMAT HEXADECIMAL)
if(_part MATCHES "^0x(c07|c0d|c0e|c0f)$")
  set(NQ_CPU_HAS_TIMER_AND_VIRT ON)
else()
  set(NQ_CPU_HAS_TIMER_AND_VIRT OFF)
endif()
# The emulator's RAM from the board's RAM base up, in MiB: where its RAM starts lower (QEMU's
# sabrelite from 0x10000000) only the part from the base counts for the loader.
string(REGEX REPLACE "[MG]$" "" _ram ${NQ_PLATFORM_qemu_ram})
if(NQ_PLATFORM_qemu_ram MATCHES "G$")
  math(EXPR _ram "${_ram} * 1024")
endif()
math(EXPR NQ_QEMU_RAM_AT_BASE_MB
  "${_ram} - ((${NQ_PLATFORM_ram_base} - ${NQ_PLATFORM_qemu_ram_base}) >> 20)")
if(NQ_PLATFORM_qemu_ram_base STREQUAL NQ_PLATFORM_ram_base)
  set(NQ_QEMU_RAM_AT_BASE ON)
else()
  set(NQ_QEMU_RAM_AT_BASE OFF)
endif()

# The address OFFSET bytes above the board's RAM base, in hexadecimal, into VAR: where the
# demo programs are linked and the tests place what they put in RAM, on every board alike.
function(nq_ram_address var offset)
  math(EXPR a "${NQ_PLATFORM_ram_base} + ${offset}" OUTPUT_FORMAT HEXADECIMAL)
  set(${var} ${a} PARENT_SCOPE)
endfunction()

# The address OFFSET bytes from the loader's link address (a negative one below it), into VAR.
function(nq_link_address var offset)
  math(EXPR a "${NQ_PLATFORM_link_address} + (${offset})" OUTPUT_FORMAT HEXADECIMAL)
  set(${var} ${a} PARENT_SCOPE)
endfunction()

# A test the build's board cannot run, registered under its name all the same: it says why and
# counts as skipped; the build's skipped.txt lists every one with its reason.
function(nq_skip_test name reason)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped on ${NQ_PLATFORM}: ${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped on ")
  set_property(GLOBAL APPEND PROPERTY NQ_SKIPPED_TESTS "${name}: ${reason}")
endfunction()

# The filler of the expected logs' placeholders, of the host build (test/boot/log_fill.cc).
get_filename_component(_host "${CMAKE_BINARY_DIR}/../host" ABSOLUTE)
set(NQ_QEMU_LOG_FILL ${_host}/test/boot/boot_log_fill)

# Boots PROGRAM's raw image behind the harness, copied to DEST (0: where it lies). HANGS: the
# program must stop the CPU instead of powering off. QEMU_ARGS: more arguments for QEMU.
# EXPECT may name the board's values as placeholders (${board_name}, ${if_entered_hyp}, ...),
# which boot_log_fill fills in from the board of the build's loader.
function(nq_qemu_test name)
  cmake_parse_arguments(T "HANGS" "PROGRAM;DEST;EXPECT;INPUT;TIMEOUT" "QEMU_ARGS" ${ARGN})
  set(raw ${CMAKE_CURRENT_BINARY_DIR}/${name}.raw)
  add_custom_command(OUTPUT ${raw}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/qemu-pack.sh ${NQ_QEMU_HARNESS}
            $<TARGET_FILE_DIR:${T_PROGRAM}>/${T_PROGRAM}.bin ${T_DEST} ${raw} ${NQ_PSCI_WATCHDOG}
    DEPENDS qemu_harness ${T_PROGRAM} ${CMAKE_SOURCE_DIR}/scripts/qemu-pack.sh)
  add_custom_target(${name}_raw ALL DEPENDS ${raw})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  set(args ${NQ_QEMU_RUN_ARGS} --raw ${raw} --log ${CMAKE_CURRENT_BINARY_DIR}/${name}.log
    --timeout ${T_TIMEOUT})
  if(T_EXPECT)
    list(APPEND args --expect ${T_EXPECT} --fill ${NQ_QEMU_LOG_FILL}
      --fill-loader $<TARGET_FILE:bootstrap.elf>)
  endif()
  if(T_HANGS)
    list(APPEND args --hangs)
  endif()
  if(DEFINED T_INPUT)
    list(APPEND args --input ${T_INPUT})
  endif()
  if(T_QEMU_ARGS)
    list(APPEND args -- ${T_QEMU_ARGS})
  endif()
  add_test(NAME qemu.${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/qemu-run.sh ${args})
  math(EXPR limit "${T_TIMEOUT} + 30")
  set_tests_properties(qemu.${name} PROPERTIES TIMEOUT ${limit})
endfunction()
