# Front door: `make run` and `make test` work on a fresh Debian 12 machine as root. Each
# tree's options live in its preset of CMakePresets.json; configuring through the preset
# every time brings a tree whose options changed up to date.
# `make run` builds an optimised engine in build/; `make test` builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-test/ and runs every test (the
# benchmark programs are built there too, never run, so they keep building); it
# then builds the tests that start threads again with clang and ThreadSanitizer in
# build-tsan/, every source under clang's thread-safety analysis, and runs them. Warnings
# are errors in both trees and in the Windows build.
# `make soak` builds the fuzz targets with clang in build-fuzz/ and fuzzes each for
# SOAK_SECONDS (default 60); the normal tests replay their corpora and saved crashers.
# Then it runs the optimised engine under mixed traffic for SOAK_SECONDS.
.PHONY: setup build run test test-build tsa tsan-build tsan lint bench soak clean setup-windows windows-configure windows windows-build test-windows

setup:
	@scripts/setup.sh

# The engine alone: no tests, so running it needs neither the test libraries nor a browser.
build:
	@scripts/setup.sh --run
	@cmake --preset dev >/dev/null
	@cmake --build build --target ombrix-ai-engine

run: build
	@build/ombrix-ai-engine

test-build: setup
	@cmake --preset asan >/dev/null
	@cmake --build build-test

# The tests that start threads (CTest label `threads`) again, built with clang and
# ThreadSanitizer in build-tsan/, every source under clang's thread-safety analysis: a
# field touched without the lock that guards it, or locks taken out of order, fails the
# build.
tsan-build: setup
	@cmake --preset tsan >/dev/null
	@cmake --build build-tsan

# The thread-safety analysis alone is that build.
tsa: tsan-build

tsan: tsan-build
	@scripts/tsan-tests.sh

test: test-build tsan-build
	@cd build-test && ctest --output-on-failure -j2
	@scripts/tsan-tests.sh

# clang-tidy (.clang-tidy) over the engine's sources, with build-tsan's compile commands.
lint: tsan-build
	@scripts/setup.sh clang-tidy
	@run-clang-tidy -quiet -j 2 -p build-tsan '$(CURDIR)/src/'

# bench/run.sh installs what is missing itself (scripts/setup.sh, with wrk).
bench:
	@bench/run.sh

SOAK_SECONDS ?= 60
# Both parts run even when the first fails; either failing fails the target.
soak:
	@SOAK_SECONDS=$(SOAK_SECONDS) scripts/soak.sh; fuzz=$$?; \
	SOAK_SECONDS=$(SOAK_SECONDS) tests/soak/run_soak.sh; engine=$$?; \
	test $$fuzz -eq 0 && test $$engine -eq 0

# The Windows x64 program, cross-built with Debian's mingw-w64; its libraries are built
# from Debian's sources once into a cache outside the clone (scripts/windows-deps.sh).
WINDOWS_DEBS = g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64 \
               nsis librsvg2-bin icoutils osslsigncode \
               dpkg-dev googletest nlohmann-json3-dev

setup-windows:
	@scripts/setup.sh $(WINDOWS_DEBS)

# One tree, build-windows/ (Release, tests on), makes both the download and the tests.
# Within one make, the libraries' prefix is looked up and the tree configured once.
windows-configure: setup-windows
	@deps=$$(scripts/windows-deps.sh) && \
	cmake --preset windows -DOMBRIX_WINDOWS_DEPS=$$deps >/dev/null

# `make windows` writes dist/ombrix-ai-engine-VERSION-windows-x64.zip and, beside it, the
# setup program ...-windows-x64-setup.exe (NSIS; packaging/windows/setup.nsi).
windows: windows-configure
	@cmake --build build-windows --target package-windows

# The whole Windows tree: the download and the tests (.ci/run builds it in the background
# while the Linux tests run).
windows-build: windows
	@cmake --build build-windows

# `make test-windows` runs the tests of the Windows build under Wine, in a private prefix,
# and the program of the zip in a clean one.
test-windows: windows-build
	@scripts/wine-tests.sh build-windows

clean:
	rm -rf build build-test build-tsa build-tsan build-bench build-fuzz build-windows build-windows-test dist
