# Kelvaro: build, run and test. Every target installs what it is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
PORT       ?= 8000
CMAKE      := cmake -G Ninja
CTEST      := ctest --output-on-failure -j$(JOBS)

.PHONY: all deps deps-test build build-all run test test-asan test-tsan bench fuzz format clean

all: build

deps:
	@scripts/install-deps.sh

deps-test:
	@scripts/install-deps.sh test

# The program alone. A new build directory is configured without the tests and benchmarks, which
# build-all (and so `make test`) turns on.
build: deps
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DKELVARO_TESTS=OFF) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target kelvaro

# The program, its tests and its benchmarks.
build-all: deps-test
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARO_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@echo "Kelvaro: open http://127.0.0.1:$(PORT)/ in a browser; Ctrl-C stops the server."
	@./$(BUILD)/kelvaro $(PORT)

# The tests, then again under AddressSanitizer and UndefinedBehaviorSanitizer
# (built with clang, which also builds and runs the fuzz targets).
test: build-all
	$(CTEST) --test-dir $(BUILD)
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan

test-asan: deps-test
	@$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	  -DKELVARO_SANITIZE=address,undefined -DKELVARO_FUZZ=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)
	$(CTEST) --test-dir $(ASAN_BUILD)

# The engine's tests (the game log's threaded tests among them), the server's tests (its
# concurrency tests among them), the HTTP server's tests and the end-to-end tests again under
# ThreadSanitizer (clang); any race report ends the process that made it. Kernels
# that randomise more than 28 bits of the address space leave no room for TSan's shadow memory,
# so the tests then run with randomisation off (setarch -R).
TSAN_RUN := $(shell [ "$$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ] && echo "setarch $$(uname -m) -R")
test-tsan: deps-test
	@$(CMAKE) -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DKELVARO_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j$(JOBS) --target kelvaro engine_tests server_tests http_tests
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_RUN) $(CTEST) --test-dir $(TSAN_BUILD) -E '_NOT_BUILT$$'

bench: build-all
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; done

# The soak suite's long profile (every scenario side by side, at least ten minutes); the figures
# land in $(BUILD)/soak-figures/.
.PHONY: soak
soak: build
	python3 tests/system/soak/soak.py --program $(BUILD)/kelvaro --profile long \
	  --figures $(BUILD)/soak-figures all

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
