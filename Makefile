# The two commands of the README: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

SWEEP_JOBS ?= 4
FUZZ_SECONDS ?= 300
FUZZ_WORKERS ?= 2

.PHONY: deps configure build test demo sweeps fuzz clean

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

clean:
	rm -rf $(BUILD)
