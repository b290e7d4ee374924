# The commands of the README and docs/: `make test`, `make demo`, `make stick`,
# `make bench`, `make sweeps`, `make power-cut-sweep`, `make fuzz` and `make clean`,
# and the steps they start from: `make deps`, `make configure` and `make build`.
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

# Every sweep in full, not CTest's sample: every allocation point, SPI call
# position and power cut; the optimised plain build (SWEEP_PREFIX=sweep_san for
# the sanitizer build, far slower). Fails when a sweep fails.
SWEEP_PREFIX ?= sweep
CTEST ?= ctest
sweeps: build
	@python3 tests/sweep/run_sweeps.py --build $(BUILD) --prefix $(SWEEP_PREFIX) --jobs $(SWEEP_JOBS) \
	    --ctest "$(CTEST)"

# Every fuzzer at once, each for FUZZ_SECONDS with FUZZ_WORKERS processes.
fuzz: build
	@sh scripts/run-fuzzers.sh --run $(BUILD)/fuzz $(FUZZ_SECONDS) $(FUZZ_WORKERS)

# The power-cut sweep alone (also part of `make sweeps`): every call of every
# update cut at every torn length, with the figures added up.
SWEEP_JOBS ?= 6
power-cut-sweep: build
	@python3 tests/sweep/power_cut_sweep.py --sweep-tests $(BUILD)/sweep_tests --jobs $(SWEEP_JOBS)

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
