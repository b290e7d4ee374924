# The commands of the README; `make` alone or `make help` lists them.
BUILD ?= build
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 300
FUZZ_WORKERS ?= 2

# `make stick SHELL=...` names the UEFI shell for the stick; make itself keeps
# running recipes with bash, where a failure anywhere in a pipeline fails it.
ifeq ($(origin SHELL),command line)
STICK_SHELL := $(value SHELL)
endif
override SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
# make stick's variables reach the script through the environment as they
# were typed ($(value ...): make expands none of their $, the shell sees none
# of their quotes or backquotes); the script reads the blanks that make cuts
# from the front of a command-line value in make's own arguments, by its
# process number. STICK itself is make report's variable: the stick to read.
MAKE_STICK_VARIABLES = BUILD IMAGE BOARD IMAGE_2 BOARD_2 IMAGE_3 BOARD_3 IMAGE_4 BOARD_4 AUTORUN ARCH \
	KEY CERT OUTPUT
$(foreach name,$(MAKE_STICK_VARIABLES),$(eval export MAKE_STICK_$(name) := $$(value $(name))))
export MAKE_STICK_SHELL := $(value STICK_SHELL)
export MAKE_STICK_MAKE_PID := $(shell echo $$PPID)
MAKE_STICK = python3 scripts/make_stick.py --from-make
# The file names of make report and make demo (and report's CERT) reach their
# scripts the same way.
MAKE_FILE_VARIABLES = STICK CERT CSV COPY IMAGE FLASH SAVE
$(foreach name,$(MAKE_FILE_VARIABLES),$(eval export MAKE_FILE_$(name) := $$(value $(name))))
SIGN = python3 scripts/sign_images.py --build $(BUILD) --key "$(KEY)" --cert "$(CERT)"

.DEFAULT_GOAL := help
.PHONY: help deps configure build test demo bench stick report sign power-cut-sweep sweeps fuzz clean

# Every target with a line "target: ... ## what it does" is listed.
help: ## this list
	@echo "make TARGET [VARIABLE=value ...], TARGET one of:"
	@awk -F ':.*## ' '/^[a-z-]+:.*## /{ printf "  %-16s %s\n", $$1, $$2 }' $(firstword $(MAKEFILE_LIST))

deps: ## installs the Debian packages the build and the tests need
	@sh scripts/install-deps.sh

configure: deps ## configures the build tree in BUILD (default build)
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null

build: configure ## builds everything: EFI images, the board, host tests, fuzzers
	@cmake --build $(BUILD) -j $(JOBS)

test: configure ## builds everything and runs every test, with a summary per label
	@python3 scripts/run_tests.py --build $(BUILD) --jobs $(JOBS)

# Only what the demo boots. IMAGE, FLASH and SAVE are the demo's --image,
# --flash and --save (the names `make stick` uses), read from the environment
# as typed (MAKE_FILE_*), so that no character in them means anything to make
# or the shell; DEMO_ARGS holds any other option.
DEMO_TARGETS = romwright_efi_ia32 romdump_efi_ia32 board_spi_flash_ia32 board_standin_ia32 \
	$(if $(findstring --secure-boot,$(DEMO_ARGS)),board_secure_boot)
DEMO_OPTIONS = --build "$(BUILD)" $(if $(value IMAGE),--image "$$MAKE_FILE_IMAGE") \
	$(if $(value FLASH),--flash "$$MAKE_FILE_FLASH") $(if $(value SAVE),--save "$$MAKE_FILE_SAVE") $(DEMO_ARGS)
# make itself exits with 2 whatever failed, so the rehearsal's own status
# (0, 1, 2, 3 or 130, docs/rehearsal.md) is said on a line of its own.
DEMO_STATUS = || { status=$$?; echo "make demo: the rehearsal's exit status: $$status (docs/rehearsal.md);" \
	"make's own status is 2 for any failure" >&2; exit $$status; }
demo: ## an update on the emulated board [IMAGE=] [FLASH=] [SAVE=] [DEMO_ARGS=]
	@python3 rig/board/demo.py --check-options $(DEMO_OPTIONS) $(DEMO_STATUS)
	@$(MAKE) --no-print-directory configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@python3 rig/board/demo.py $(DEMO_OPTIONS) $(DEMO_STATUS)

# Every sweep in full, not CTest's sample: every allocation point, SPI call
# position and power cut; the optimised plain build (SWEEP_PREFIX=sweep_san for
# the sanitizer build, far slower). Fails when a sweep fails. SWEEP_JOBS sweep
# programs run at once: JOBS when it is given, else 6 (each holds several 8 MiB
# flashes and images).
SWEEP_PREFIX ?= sweep
SWEEP_JOBS ?= $(if $(filter command line environment,$(origin JOBS)),$(JOBS),6)
CTEST ?= ctest
sweeps: build ## every sweep in full: power cuts, allocation failures, SPI faults [JOBS=]
	@python3 tests/sweep/run_sweeps.py --build $(BUILD) --prefix $(SWEEP_PREFIX) --jobs $(SWEEP_JOBS) \
	    --ctest "$(CTEST)"

# Every fuzzer at once, each for FUZZ_SECONDS with FUZZ_WORKERS processes.
fuzz: build ## every fuzzer for FUZZ_SECONDS (300) with FUZZ_WORKERS (2) processes
	@sh scripts/run-fuzzers.sh --run $(BUILD)/fuzz $(FUZZ_SECONDS) $(FUZZ_WORKERS)

# The power-cut sweep alone (also part of `make sweeps`): every call of every
# update cut at every torn length, with the figures added up.
power-cut-sweep: build ## the power cut in every call of three updates, four torn lengths
	@python3 tests/sweep/run_sweeps.py --build $(BUILD) --only PowerCutSweep --jobs $(SWEEP_JOBS) \
	    --ctest "$(CTEST)"

# Only what the benchmark runs: the optimised host program, the images and the
# IA32 board.
BENCH_TARGETS = bench_host romwright_efi_ia32 romwright_efi_x64 romdump_efi_ia32 romdump_efi_x64 \
	board_spi_flash_ia32 board_standin_ia32
bench: configure ## what an update costs: SPI work, CPU, memory, image size, board time
	@sh scripts/install-deps.sh bench
	@cmake --build $(BUILD) -j $(JOBS) --target $(BENCH_TARGETS)
	@python3 rig/bench/bench.py --build $(BUILD) $(BENCH_ARGS)

# The arguments are checked before the build, and again before the stick is
# written. Only the two utilities the stick carries are built (ARCH=x64 or X64:
# the x64 ones); configure installs the signing tools with the rest.
STICK_TARGETS = $(if $(filter x64 X64,$(ARCH)),romwright_efi_x64 romdump_efi_x64,\
	romwright_efi_ia32 romdump_efi_ia32)
stick: ## a USB stick image: IMAGE= [BOARD= IMAGE_2= BOARD_2= (to _4) SHELL= AUTORUN=1 ...]
	@$(MAKE_STICK) --check
	@$(MAKE) --no-print-directory configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(STICK_TARGETS)
	@$(MAKE_STICK)

# Reads the stick and never writes it; STICK, CERT, CSV and COPY reach the
# script through the environment as typed (MAKE_FILE_*), so that no character
# in them means anything to make or the shell. A report that ran ends on its
# verdict and the script's status, and make's status is 0 (2 for a refused argument).
report: ## a box of boards from a stick's log and backups: STICK= [CERT= CSV= COPY=]
	@python3 scripts/stick_report.py --make --stick "$$MAKE_FILE_STICK" \
	    $(if $(value CERT),--cert "$$MAKE_FILE_CERT") $(if $(value CSV),--csv "$$MAKE_FILE_CSV") \
	    $(if $(value COPY),--copy "$$MAKE_FILE_COPY")

# KEY and CERT are checked before the build; a passphrase, if the key has
# one, is asked for on the terminal after it. Only the four utilities are built.
SIGN_TARGETS = romwright_efi_ia32 romdump_efi_ia32 romwright_efi_x64 romdump_efi_x64
sign: ## signs both utilities and their x64 twins into BUILD/signed: KEY= CERT=
	@$(SIGN) --check
	@$(MAKE) --no-print-directory configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(SIGN_TARGETS)
	@$(SIGN)

clean: ## removes BUILD
	rm -rf $(BUILD)
