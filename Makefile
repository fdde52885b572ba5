# Thin wrapper over CMake for the README's commands.
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
JOBS ?= $(shell nproc)

.PHONY: deps build demo test test-sanitize test-valgrind bench install clean

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/tilvert console=megadrive examples/logo.png
	@echo "--- examples/logo.h ---"
	@cat examples/logo.h

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(BUILD_SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DTILVERT_SANITIZE=ON -DTILVERT_BENCHMARKS=OFF
	cmake --build $(BUILD_SANITIZE) -j $(JOBS)
	cd $(BUILD_SANITIZE) && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTILVERT_TESTS=OFF
	cmake --build build-release -j $(JOBS)
	build-release/bench/bench_tiles --benchmark_min_time=1
	bench/megadrive.sh build-release

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE)
