# The two commands: `make run` boots the demo system on the emulated board, `make check`
# runs every test. Both first install what is missing (scripts/deps.sh).

BUILD ?= build
JOBS ?= $(shell nproc)
BOARD := $(BUILD)/board
HOST := $(BUILD)/host

.PHONY: all deps board host check clean

all: board host

deps:
	@bash scripts/deps.sh

board: deps
	cmake -S . -B $(BOARD) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake
	cmake --build $(BOARD) -j $(JOBS)

host: deps
	cmake -S . -B $(HOST) -DNQ_BOARD_DIR=$(abspath $(BOARD))
	cmake --build $(HOST) -j $(JOBS)

check: board host
	ctest --test-dir $(HOST) --output-on-failure -j $(JOBS)
	ctest --test-dir $(BOARD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
