# Board programs and emulator tests, for every folder of the board build.

# The test harness's first program (test/qemu/harness), which every emulator test boots first.
set(NQ_QEMU_HARNESS ${CMAKE_BINARY_DIR}/test/qemu/qemu_harness.bin)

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
# The same for `make run`, as scripts/run-image.sh takes them.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/run-image.args
  CONTENT "--machine ${NQ_QEMU_MACHINE} --mem ${NQ_QEMU_RAM}${_harness_args}\n")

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

# Boots PROGRAM's raw image behind the harness, copied to DEST (0: where it lies). HANGS: the
# program must stop the CPU instead of powering off. QEMU_ARGS: more arguments for QEMU.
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
    list(APPEND args --expect ${T_EXPECT})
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
