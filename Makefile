# The two commands of the README: `make run` and `make test`. Everything else is CMake.
PRESET ?= default
APP ?= voltscan
BUILD_DIR := build/$(PRESET)

.PHONY: all deps configure build run test bench soak fuzz clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@test -f $(BUILD_DIR)/CMakeCache.txt || cmake --preset $(PRESET)

build: configure
	@cmake --build --preset $(PRESET)

# APP=voltstream runs the other program. KALVEX_SIM, if set, configures the simulated device.
run: build
	@$(BUILD_DIR)/$(APP)/$(APP)

# PRESET=asan runs every test under ASan+UBSan, PRESET=tsan the threaded ones under TSan.
test: build
	@ctest --preset $(PRESET)

bench: build
	@$(BUILD_DIR)/bench/kalvex_stream_bench

# The full soak: 1000 Go/Stop cycles streaming 10 kHz x 64 channels, 100 closes mid-stream, then a million
# bursts through the hand-off.
soak: configure
	@tests/soak/run-soak.sh $(BUILD_DIR)

# Every fuzz target for FUZZ_SECONDS (default 30) each, built with clang in build/fuzz.
fuzz: deps
	@fuzz/run-fuzzers.sh build/fuzz

clean:
	@rm -rf build
