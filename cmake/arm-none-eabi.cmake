# Board build: 32-bit ARMv7-A in Thumb-2, freestanding, picolibc as the C library.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")

# The compiler checks would try to link a hosted program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(NQ_BOARD_FLAGS "-mthumb -march=armv7-a -mfloat-abi=soft -mno-unaligned-access --specs=picolibc.specs")
set(CMAKE_C_FLAGS_INIT "${NQ_BOARD_FLAGS} -ffreestanding")
set(CMAKE_CXX_FLAGS_INIT "${NQ_BOARD_FLAGS} -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${NQ_BOARD_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostartfiles -Wl,--gc-sections")

set(NQ_BOARD ON)
