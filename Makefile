# The README's two commands are `make demo` and `make test`; each installs what is missing first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20

.PHONY: deps demo test test-native test-windows test-tsan fuzz bench windows native clean

deps:
	@scripts/install-deps.sh

# Configure (once) and build one preset.
build/%/build.ninja: CMakePresets.json
	@cmake --preset $* >/dev/null

native: deps build/asan/build.ninja
	@cmake --build build/asan -j $(JOBS)

windows: deps build/windows/build.ninja
	@cmake --build build/windows -j $(JOBS)

demo: deps build/release/build.ninja
	@cmake --build build/release -j $(JOBS) --target qel-d qel-helpers
	@scripts/demo.sh build/release

test-native: native
	@cd build/asan && ctest --output-on-failure -j $(JOBS)

test-windows: windows
	@cd build/windows && ctest --output-on-failure -j $(JOBS)

test-tsan: deps build/tsan/build.ninja
	@cmake --build build/tsan -j $(JOBS)
	@cd build/tsan && ctest --output-on-failure -j $(JOBS) -L concurrency

fuzz: deps build/fuzz/build.ninja
	@cmake --build build/fuzz -j $(JOBS)
	@scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

bench: deps build/release/build.ninja
	@cmake --build build/release -j $(JOBS)
	@scripts/run-bench.sh build/release

test: test-native test-windows test-tsan fuzz

clean:
	rm -rf build
