# The two commands of the README:
#   make run   set up, build (optimised) and run the main job on the embedded defaults
#   make test  set up, build (AddressSanitizer + UndefinedBehaviorSanitizer) and run every test
.PHONY: run test deps build-release build-demo build-asan bench fuzz tsan check-clang clean

JOBS ?= $(shell nproc)
# Tests wait on sockets, timers and child processes for part of their time: half as many again
# as there are cores keeps the cores busy (on 2 cores the tests used 1.5 of them at -j2).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 3 / 2 )))
RELEASE_DIR ?= build/release
ASAN_DIR ?= build/asan

deps:
	scripts/install-deps

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Only what the demo runs (target kj_demo: its programs and the modules they load).
build-demo: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target kj_demo

build-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKJ_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)

run: build-demo
	scripts/run-demo $(RELEASE_DIR)

# Every test has a time-out of its own (cmake/KJHelpers.cmake).
test: build-asan
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(TEST_JOBS)

# The thread and socket tests (label "thread") under ThreadSanitizer, in their own build.
TSAN_DIR ?= build/tsan
tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKJ_TSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $$(cat $(TSAN_DIR)/thread_tests.txt)
	cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/cmake/tsan.supp" \
	  ctest -L thread --output-on-failure -j $(JOBS)

# Every Google Benchmark program, from the optimised build. A benchmark that could not run (it
# stopped with an error, which Google Benchmark reports but does not exit on) fails the target.
bench: build-release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target $$(cat $(RELEASE_DIR)/benchmarks.txt)
	@while read -r name; do \
	  exe=$$(find $(RELEASE_DIR) -type f -executable -name "$$name" | head -n 1); \
	  out=$$(mktemp); \
	  echo "== $$name"; \
	  "$$exe" --benchmark_out="$$out" --benchmark_out_format=json || { rm -f "$$out"; exit 1; }; \
	  if grep -q '"error_occurred": true' "$$out"; then \
	    echo "$$name: a benchmark could not run"; rm -f "$$out"; exit 1; \
	  fi; \
	  rm -f "$$out"; \
	done < $(RELEASE_DIR)/benchmarks.txt

# Every fuzz target under libFuzzer (clang), FUZZ_SECONDS each, FUZZ_JOBS at a time, with the
# flags its kj_add_fuzzer names (scripts/fuzz-all; FUZZ_TARGETS, a regex, picks some). New inputs
# go to a scratch copy of the corpus, never into the repository; the figures and anything found
# are kept in $(FUZZ_DIR)/fuzz-runs.
FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_TARGETS ?=
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DKJ_SANITIZE=ON -DKJ_FUZZ=ON -DKJ_WERROR=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $$(cut -d'|' -f1 $(FUZZ_DIR)/fuzzers.txt)
	scripts/fuzz-all $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS) '$(FUZZ_TARGETS)'

# clang's front end over every source of the sanitizer build, the project's warnings as errors
# (what CI runs after make test, there within a time budget that the change's own sources must
# fit); what clang accepted is remembered in ~/.cache/kj-clang-syntax.
check-clang: build-asan
	scripts/check-clang-syntax $(ASAN_DIR) --jobs $(JOBS)

clean:
	rm -rf build
