# Thin wrapper over CMake for the README's commands.
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
BUILD_VALGRIND ?= build-valgrind
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 600
# What the end-to-end tests put before the program under test-valgrind.
VALGRIND ?= $(shell which valgrind);--quiet;--error-exitcode=99;--leak-check=full;--errors-for-leak-kinds=definite
JOBS ?= $(shell nproc)

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps deps-program program build demo test test-sanitize test-valgrind fuzz-build fuzz fuzz-ci bench install uninstall clean

# The program alone: quick, and only the packages it needs.
all: program

deps-program:
	@tools/install-deps.sh program

deps:
	@tools/install-deps.sh

# Without the tests and benchmarks, whose packages deps-program leaves out.
program: deps-program
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTILVERT_TESTS=OFF -DTILVERT_BENCHMARKS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target tilvert

demo: program
	$(BUILD)/tilvert console=megadrive examples/logo.png
	@echo "--- examples/logo.h ---"
	@cat examples/logo.h

# The program, the tests and the benchmarks.
build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTILVERT_TESTS=ON -DTILVERT_BENCHMARKS=ON
	cmake --build $(BUILD) -j $(JOBS)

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
	bench/converters.sh build-release

# The end-to-end tests (every run of the program) and the corpus replays under
# memcheck; the in-process tests run natively.
test-valgrind: deps
	cmake -S . -B $(BUILD_VALGRIND) -DCMAKE_BUILD_TYPE=Debug -DTILVERT_BENCHMARKS=OFF "-DTILVERT_TEST_LAUNCHER=$(VALGRIND)"
	cmake --build $(BUILD_VALGRIND) -j $(JOBS)
	cd $(BUILD_VALGRIND) && ctest --output-on-failure -j $(JOBS)

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTILVERT_FUZZ=ON -DTILVERT_TESTS=OFF -DTILVERT_BENCHMARKS=OFF
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS, one after another; a crash stops the run
# and leaves its input in $(BUILD_FUZZ)/fuzz-work/TARGET/artifacts/.
fuzz: fuzz-build
	for target in load_png convert script compress; do fuzz/run.sh $(BUILD_FUZZ) $$target $(FUZZ_SECONDS) || exit 1; done

fuzz-ci:
	$(MAKE) fuzz FUZZ_SECONDS=60

# Converts PICTURE for every console in examples/rom/ and builds the ROM that
# shows it: $(BUILD)/roms/DIR/NAME.* (see examples/rom/README.md).
PICTURE ?= examples/logo.png
.PHONY: roms
roms: deps program
	TILVERT=$(BUILD)/tilvert examples/rom/roms.sh $(PICTURE) $(BUILD)/roms

# PREFIX and DESTDIR as usual: make install PREFIX=$HOME/.local
install: program
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes what the last make install wrote (give the same PREFIX and
# DESTDIR), and the program's own folders when they are left empty.
uninstall:
	@if [ ! -f $(BUILD)/install_manifest.txt ]; then \
		echo "nothing recorded: run make install first" >&2; exit 1; \
	fi
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | xargs -d '\n' rm -f
	@cd "$(DESTDIR)$(PREFIX)/share" 2>/dev/null && for d in tilvert/converters tilvert \
		doc/tilvert/examples/rom doc/tilvert/examples doc/tilvert/docs doc/tilvert; do \
		rmdir --ignore-fail-on-non-empty "$$d" 2>/dev/null || true; done

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE) $(BUILD_VALGRIND) $(BUILD_FUZZ)
