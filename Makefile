# Kelvaro: build, run and test. Every target installs what it is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE      := cmake -G Ninja
CTEST      := ctest --output-on-failure -j$(JOBS)

.PHONY: all deps deps-test build run test test-asan bench fuzz format clean

all: build

deps:
	@scripts/install-deps.sh

deps-test:
	@scripts/install-deps.sh test

build: deps
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/kelvaro

# The tests, then again under AddressSanitizer and UndefinedBehaviorSanitizer
# (built with clang, which also builds and runs the fuzz targets).
test: deps-test build
	$(CTEST) --test-dir $(BUILD)
	@$(MAKE) --no-print-directory test-asan

test-asan: deps-test
	@$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	  -DKELVARO_SANITIZE=address,undefined -DKELVARO_FUZZ=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)
	$(CTEST) --test-dir $(ASAN_BUILD)

bench: build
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
	rm -rf $(BUILD) $(ASAN_BUILD)
