# The two commands of the README, and a few more for developers.
#   make        build build/prjTray
#   make run    the monitor on its demo databases
#   make test   the whole suite (format check, tests, tests under ASan/UBSan)
#   make soak [MINUTES]  the monitor left running under faults (default 30 minutes)
#   make check  the fast lane: the debug build's tests labelled fast (no sanitizer build, no
#               packaging, no end-to-end runs of the executable, SQLite as the legacy source)
JOBS ?= $(shell nproc)

.PHONY: all deps build run test check test-fast test-asan faults faults-short soak bench format format-check clean

all: build

deps:
	@scripts/deps.sh

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

run: build
	@scripts/demo.sh build

test: format-check test-fast test-asan

check: build
	@ctest --preset default -L fast

test-fast: build
	@ctest --preset default

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan

# The monitor under injected faults, against a server of its own in build/faultsdb; then every
# fuzz target for its bounded time (clang, in build-fuzz).
faults: build
	@scripts/faults.sh build
	@scripts/fuzz.sh build 30

# `make soak 45`: the number is the soak's length in minutes, not a target.
ifeq (soak,$(firstword $(MAKECMDGOALS)))
  SOAK_MINUTES := $(or $(word 2,$(MAKECMDGOALS)),30)
  $(eval $(SOAK_MINUTES):;@:)
endif
soak: build
	@scripts/faults.sh build --soak $(SOAK_MINUTES)
	@cat "$$(ls -t build/soak-*min.md | head -1)"

faults-short: build
	@scripts/faults.sh build --short
	@scripts/fuzz.sh build 10

# Benchmarks in a release build, against a server of their own in build-release/benchdb.
bench: deps
	@cmake --preset release -DPRJTRAY_BENCH=ON >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@scripts/bench.sh build-release

SOURCES = $(shell git ls-files --cached --others --exclude-standard '*.cpp' '*.h' 2>/dev/null || find src tests -name '*.cpp' -o -name '*.h')

format:
	@clang-format -i $(SOURCES)

format-check:
	@clang-format --dry-run -Werror $(SOURCES)

clean:
	rm -rf build build-asan build-release build-fuzz
