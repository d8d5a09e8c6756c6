# The two everyday commands: `make run` and `make test`. `make bench` runs the benchmarks, `make fuzz` the fuzz
# targets for FUZZ_SECONDS each; `make format` formats the C++ and front-end sources, `make check-format` only checks.
# `make package` builds the Debian package in build-package/ (packaging/build-deb) and checks it.
# `make asan` and `make tsan` build in build-asan/ and build-tsan/ and run the tests under the sanitizers.
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# Further arguments of run-tests (for instance TEST_ARGS="-LE e2e" leaves the real-window tests out).
TEST_ARGS ?=
# ccache, when installed, makes rebuilds in other checkouts cheap; the build does not need it.
COMMA := ,
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: bootstrap configure build run test bench soak fuzz format check-format lint asan tsan package clean

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-app $(BUILD)

test: build
	@if [ -f ui/package.json ]; then (cd ui && npm test --silent); fi
	@scripts/run-tests $(BUILD) $(JOBS) $(TEST_ARGS)

bench: build
	@scripts/run-bench $(BUILD)

# 400 starts of the real window, 8 at a time, on a machine the script keeps busy (not part of `make test`).
soak: build
	@scripts/with-test-env python3 tests/soak/soak.py $(BUILD)/src/entry/corvane-app --starts 400 --parallel 8

fuzz: build
	@fuzz/run $(BUILD) $(FUZZ_SECONDS)

format: bootstrap
	@scripts/format --write

check-format: bootstrap
	@scripts/format --check

# clang-tidy on src/ tests/ bench/ tools/, ESLint on ui/, shellcheck on the shell scripts, flake8 on the Python,
# each with its checked-in configuration.
lint: build
	@scripts/lint $(BUILD) $(JOBS)

# sanitized(FOLDER,SANITIZERS,KIND): configure and build FOLDER with -fsanitize=SANITIZERS, then run its tests and
# the command-probe loop (scripts/run-sanitized prints what it leaves out).
define sanitized
	@cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=$(2) -DCORVANE_BUILD_BENCH=OFF \
	  $(LAUNCHER) >/dev/null
	@cmake --build $(1) -j $(JOBS)
	@scripts/run-sanitized $(1) $(3) $(JOBS)
endef

asan: bootstrap
	$(call sanitized,build-asan,address$(COMMA)undefined,address)

tsan: bootstrap
	$(call sanitized,build-tsan,thread,thread)

PACKAGE_BUILD ?= build-package
package:
	@packaging/build-deb $(PACKAGE_BUILD) $(JOBS)

clean:
	rm -rf $(BUILD)
