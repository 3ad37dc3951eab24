# Front door: `make run` and `make test` work on a fresh Debian 12 machine as root.
BUILD ?= build
.PHONY: setup build run test bench clean

setup:
	@scripts/setup.sh

build: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_TESTS=ON
	@cmake --build $(BUILD)

run: build
	@$(BUILD)/ombrix-ai-engine

test: build
	@cd $(BUILD) && ctest --output-on-failure --timeout 600

bench: setup
	@bench/run.sh

clean:
	rm -rf $(BUILD)
