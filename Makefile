# The two commands: `make run` boots the demo system on the emulated board, `make check`
# runs every test. Each first installs what it needs and is missing (scripts/deps.sh): `run`
# the cross compiler, the C library, QEMU and what the image tool links; `check` the rest.

BUILD ?= build
JOBS ?= $(shell nproc)
HOST := $(BUILD)/host
HOST_ASAN := $(BUILD)/host-asan
FUZZ := $(BUILD)/fuzz

# The board a build is for: a file boards/NAME.board (docs/porting.md). `make run` boots the
# i.MX 6UL's demo unless PLATFORM names another; `make check` tests every board. Each board has
# a cross build of its own: build/board for the i.MX 6UL, build/board-NAME for the others.
PLATFORM ?= imx6ul
PLATFORMS := $(sort $(basename $(notdir $(wildcard boards/*.board))))
board_dir = $(BUILD)/board$(if $(filter imx6ul,$(1)),,-$(1))
BOARD := $(call board_dir,$(PLATFORM))
# The host tests and the tools' defaults use the i.MX 6UL's build.
DEFAULT_BOARD := $(call board_dir,imx6ul)

.PHONY: all deps-run deps-check board boards host host-asan host-tools check run clean

all: board host

deps-run:
	@bash scripts/deps.sh run $(BUILD)

deps-check: deps-run
	@bash scripts/deps.sh check $(BUILD)

# The cross build of PLATFORM; an unknown name stops at its configuration.
board: deps-run
	cmake -S . -B $(BOARD) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake -DNQ_PLATFORM=$(PLATFORM)
	cmake --build $(BOARD) -j $(JOBS)

# Every board's cross build.
boards: deps-run
	@set -e; for p in $(PLATFORMS); do \
	  $(MAKE) --no-print-directory board PLATFORM=$$p BUILD=$(BUILD) JOBS=$(JOBS); done

# The whole host build: the tools and the host tests.
host: deps-check
	cmake -S . -B $(HOST) -DNQ_BOARD_DIR=$(abspath $(DEFAULT_BOARD)) -DNQ_HOST_TESTS=ON
	cmake --build $(HOST) -j $(JOBS)

# The host build once more, under AddressSanitizer and UndefinedBehaviorSanitizer: the host
# tests and the tools they run stop at the first memory fault or undefined behaviour.
host-asan: deps-check
	cmake -S . -B $(HOST_ASAN) -DNQ_BOARD_DIR=$(abspath $(DEFAULT_BOARD)) -DNQ_HOST_TESTS=ON \
	  -DNQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(HOST_ASAN) -j $(JOBS)

# What `make run` needs of it: the image tool.
host-tools: deps-run
	cmake -S . -B $(HOST) -DNQ_BOARD_DIR=$(abspath $(DEFAULT_BOARD))
	cmake --build $(HOST) -j $(JOBS) --target mkbootimage

# Every suite runs whatever the others did, each board's suite in that board's build; a summary
# at the end names each one's result, the tests that failed and those a board skips, and the
# status is non-zero if any failed (scripts/check-suites.sh).
check: deps-check boards host host-asan fuzz-build
	-@$(MAKE) --no-print-directory draw-demo-map BUILD=$(BUILD) PLATFORM=imx6ul
	scripts/check-suites.sh --jobs $(JOBS) --loader $(DEFAULT_BOARD)/server/bootstrap.elf \
	  --ctest host $(HOST) --ctest host-asan $(HOST_ASAN) \
	  $(foreach p,$(PLATFORMS),--ctest board-$(p) $(call board_dir,$(p))) --ctest fuzz $(FUZZ)

# The fuzz targets of the code that reads outside input (test/fuzz), a clang build of its
# own; `make check` fuzzes each for a short time, `make fuzz` for FUZZ_SECONDS.
.PHONY: fuzz fuzz-build
fuzz-build: deps-check
	$(MAKE) --no-print-directory board PLATFORM=imx6ul BUILD=$(BUILD) JOBS=$(JOBS)
	cmake -S test/fuzz -B $(FUZZ) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DNQ_BOARD_DIR=$(abspath $(DEFAULT_BOARD))
	cmake --build $(FUZZ) -j $(JOBS)

FUZZ_SECONDS ?= 300
fuzz: fuzz-build
	NQ_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir $(FUZZ) --output-on-failure -j $(JOBS)

# Packs the demo system with the loader and boots it; the serial console is this terminal.
# Ends with status 0 when the demo kernel powers the board off within RUN_TIMEOUT seconds.
# After a fatal error the loader waits for a key and reboots, which ends QEMU and fails.
# `make run IMAGE=my.img` boots another image instead.
IMAGE ?=
RUN_TIMEOUT ?= 60
DEMO_IMAGE := $(BOARD)/examples/demo.img
run: board host-tools
ifeq ($(IMAGE),)
	$(HOST)/tools/mkbootimage/mkbootimage build -o $(DEMO_IMAGE) \
	  --loader $(BOARD)/server/bootstrap.elf $(BOARD)/examples/demo.manifest
	scripts/run-image.sh $(DEMO_IMAGE) --timeout $(RUN_TIMEOUT) $$(cat $(BOARD)/run-image.args)
else
	scripts/run-image.sh $(IMAGE) --timeout $(RUN_TIMEOUT) --log $(BOARD)/run.log \
	  $$(cat $(BOARD)/run-image.args)
endif

# Builds what the benchmarks need, prints their table and writes it to bench/latest.md with
# the commit and the date (bench/README.md).
.PHONY: bench
bench: board host
	bench/run --board $(BOARD) --host $(HOST) --latest bench/latest.md

# The demo image's final memory map as the boot simulator draws it, for the README, with the
# board's device tree handed over as QEMU hands it. `make check` redraws it from its builds
# too, so the picture is the build's: a change that moves anything in it leaves the redrawn
# file to be committed with it.
.PHONY: demo-map draw-demo-map
demo-map: board host
	@$(MAKE) --no-print-directory draw-demo-map BUILD=$(BUILD) PLATFORM=$(PLATFORM)

draw-demo-map:
	$(HOST)/tools/mkbootimage/mkbootimage build -o $(BOARD)/examples/demo.img \
	  --loader $(BOARD)/server/bootstrap.elf $(BOARD)/examples/demo.manifest
	$(HOST)/tools/bootsim/bootsim $(BOARD)/examples/demo.img --no-summary \
	  --dtb $(BUILD)/deps/dtb/$(shell awk '$$1 == "dtb" { print $$2 }' boards/$(PLATFORM).board) \
	  --map docs/demo-map.svg > /dev/null
	@echo "wrote docs/demo-map.svg"

clean:
	rm -rf $(BUILD)
