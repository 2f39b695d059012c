# The two commands: `make run` boots the demo system on the emulated board, `make check`
# runs every test. Both first install what is missing (scripts/deps.sh).

BUILD ?= build
JOBS ?= $(shell nproc)
BOARD := $(BUILD)/board
HOST := $(BUILD)/host
FUZZ := $(BUILD)/fuzz

.PHONY: all deps board host check run clean

all: board host

deps:
	@bash scripts/deps.sh

board: deps
	cmake -S . -B $(BOARD) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake
	cmake --build $(BOARD) -j $(JOBS)

host: deps
	cmake -S . -B $(HOST) -DNQ_BOARD_DIR=$(abspath $(BOARD))
	cmake --build $(HOST) -j $(JOBS)

check: board host fuzz-build
	ctest --test-dir $(HOST) --output-on-failure -j $(JOBS)
	ctest --test-dir $(BOARD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(FUZZ) --output-on-failure -j $(JOBS)

# The fuzz targets of the code that reads outside input (test/fuzz), a clang build of its
# own; `make check` fuzzes each for a short time, `make fuzz` for FUZZ_SECONDS.
.PHONY: fuzz fuzz-build
fuzz-build: board
	cmake -S test/fuzz -B $(FUZZ) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DNQ_BOARD_DIR=$(abspath $(BOARD))
	cmake --build $(FUZZ) -j $(JOBS)

FUZZ_SECONDS ?= 300
fuzz: fuzz-build
	NQ_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir $(FUZZ) --output-on-failure -j $(JOBS)

# Packs the demo system with the loader and boots it; the serial console is this terminal.
# The demo kernel powers the board off at its end; after a fatal error the loader waits for
# a key and reboots, which ends QEMU.
run: board host
	$(HOST)/tools/mkbootimage/mkbootimage build -o $(BOARD)/examples/demo.img \
	  --loader $(BOARD)/server/bootstrap.elf $(BOARD)/examples/demo.manifest
	qemu-system-arm -M mcimx6ul-evk -m 512M -display none -monitor none -serial stdio \
	  -no-reboot -kernel $(BOARD)/examples/demo.img

# Builds what the benchmarks need and prints their figures: sizes, bytes moved, instructions
# to kernel entry (bench/README.md).
.PHONY: bench
bench: board host
	bench/run --board $(BOARD) --host $(HOST)

clean:
	rm -rf $(BUILD)
