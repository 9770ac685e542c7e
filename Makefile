# Oxbrill: `make run` builds and launches the program, `make test` builds and
# runs every test. Both install missing Debian packages first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# Two tests beyond the cores: many spend most of their time waiting on the
# program's real-time schedules, which leaves a small machine's cores idle.
# More than that only costs CPU on a larger one.
TEST_JOBS ?= $(shell echo $$(($(JOBS) + 2)))
RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_DIR := build/bench
FUZZ_DIR := build/fuzz
# Seconds each fuzzer runs under `make fuzz`.
FUZZ_SECONDS ?= 180

# ccache keyed on paths relative to the checkout, so a fresh clone elsewhere reuses objects.
# pch_defines and time_macros let it cache units built with a precompiled header.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE ?= 5G

.PHONY: all deps run build test bench fuzz clean

all: build

deps:
	@scripts/install-deps

$(RELEASE_DIR)/build.ninja: | deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXBRILL_TESTS=OFF

$(TEST_DIR)/build.ninja: | deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXBRILL_SANITIZE=ON -DOXBRILL_TESTS=ON

$(BENCH_DIR)/build.ninja: | deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXBRILL_TESTS=OFF -DOXBRILL_BENCH=ON

$(FUZZ_DIR)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXBRILL_TESTS=OFF \
	  -DOXBRILL_FUZZ=ON

build: deps $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	$(RELEASE_DIR)/oxbrill

test: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

bench: deps $(BENCH_DIR)/build.ninja
	cmake --build $(BENCH_DIR) -j $(JOBS)
	scripts/run-benches $(BENCH_DIR)/bench --benchmark_counters_tabular=true

# Every fuzz/*_fuzz.cpp program, FUZZ_SECONDS each; fails on any crash.
fuzz: deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) --target fuzzers -j $(JOBS)
	scripts/run-fuzzers $(FUZZ_DIR)/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
