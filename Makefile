# Front door: `make run` and `make test` work on a fresh Debian 12 machine as root.
# `make run` builds an optimised engine in build/; `make test` builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-test/ and runs every test.
# `make soak` builds the fuzz targets with clang in build-fuzz/ and fuzzes each for
# SOAK_SECONDS (default 60); the normal tests replay their corpora and saved crashers.
.PHONY: setup build run test test-build bench soak clean

setup:
	@scripts/setup.sh

build: setup
	@test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	@cmake --build build --target ombrix-ai-engine

run: build
	@build/ombrix-ai-engine

test-build: setup
	@test -f build-test/build.ninja || cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON
	@cmake --build build-test

test: test-build
	@cd build-test && ctest --output-on-failure -j2 --timeout 600

bench: setup
	@bench/run.sh

SOAK_SECONDS ?= 60
soak:
	@SOAK_SECONDS=$(SOAK_SECONDS) scripts/soak.sh

clean:
	rm -rf build build-test build-bench build-fuzz
