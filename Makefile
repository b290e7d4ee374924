# The commands of the README: `make demo`, `make test`, `make bench`, `make stick` and
# `make power-cut-sweep`.
BUILD ?= build
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 300
FUZZ_WORKERS ?= 2

# `make stick SHELL=...` names the UEFI shell for the stick; make itself must
# keep running recipes with /bin/sh.
ifeq ($(origin SHELL),command line)
STICK_SHELL := $(SHELL)
override SHELL := /bin/sh
endif
STICK = python3 scripts/make_stick.py --build $(BUILD) --image "$(IMAGE)" --shell "$(STICK_SHELL)" \
	--autorun "$(AUTORUN)" --arch "$(ARCH)" --key "$(KEY)" --cert "$(CERT)"
SIGN = python3 scripts/sign_images.py --build $(BUILD) --key "$(KEY)" --cert "$(CERT)"

.PHONY: deps configure build test demo bench stick sign power-cut-sweep sweeps fuzz clean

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

# Every allocation point and every SPI call position, not CTest's sample; the
# optimised plain build (SWEEP_PREFIX=sweep_san for the sanitizer build, far slower).
SWEEP_PREFIX ?= sweep
sweeps: build
	@cd $(BUILD) && ROMWRIGHT_SWEEP=full ctest -j $(SWEEP_JOBS) -R '^$(SWEEP_PREFIX)\.' -V \
	    --timeout 0 | grep -E '^[0-9]+: (allocation|SPI) sweep|tests passed|tests failed|Failed'

# Every fuzzer at once, each for FUZZ_SECONDS with FUZZ_WORKERS processes.
fuzz: build
	@sh scripts/run-fuzzers.sh --run $(BUILD)/fuzz $(FUZZ_SECONDS) $(FUZZ_WORKERS)

# Every call of every update cut at every torn length, built optimised in a
# tree of its own; it takes minutes, so CTest runs only a sample.
SWEEP_JOBS ?= 6
power-cut-sweep: deps
	@cmake -S . -B $(BUILD)-sweep -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD)-sweep --target unit_tests -j $(JOBS)
	@python3 tests/unit/power_cut_sweep.py --unit-tests $(BUILD)-sweep/unit_tests --jobs $(SWEEP_JOBS)

# Only what the benchmark runs: the optimised host program, the images and the
# IA32 board.
BENCH_TARGETS = bench_host romwright_efi_ia32 romwright_efi_x64 board_spi_flash_ia32 board_standin_ia32
bench: configure
	@sh scripts/install-deps.sh bench
	@cmake --build $(BUILD) -j $(JOBS) --target $(BENCH_TARGETS)
	@python3 rig/bench/bench.py --build $(BUILD) $(BENCH_ARGS)

# The arguments are checked before the build, and again before the stick is written.
stick:
	@$(STICK) --check
	@$(MAKE) --no-print-directory build
	@$(STICK)

# KEY and CERT are checked before the build; a passphrase, if the key has
# one, is asked for on the terminal after it.
sign:
	@$(SIGN) --check
	@$(MAKE) --no-print-directory build
	@$(SIGN)

clean:
	rm -rf $(BUILD)
