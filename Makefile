# The commands of the README: `make demo`, `make test` and `make bench`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test demo bench clean

deps:
	@sh scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900 --no-label-summary

demo: build
	@python3 rig/board/demo.py --build $(BUILD) $(DEMO_ARGS)

# Only what the benchmark runs: the optimised host program, the images and the
# IA32 board.
BENCH_TARGETS = bench_host romwright_efi_ia32 romwright_efi_x64 board_spi_flash_ia32 board_standin_ia32
bench: configure
	@sh scripts/install-deps.sh bench
	@cmake --build $(BUILD) -j $(JOBS) --target $(BENCH_TARGETS)
	@python3 rig/bench/bench.py --build $(BUILD) $(BENCH_ARGS)

clean:
	rm -rf $(BUILD)
