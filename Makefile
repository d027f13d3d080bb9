# The two commands of the README:
#   make run   set up, build (optimised) and run the main job on the embedded defaults
#   make test  set up, build (AddressSanitizer + UndefinedBehaviorSanitizer) and run every test
.PHONY: run test deps build-release build-asan bench clean

JOBS ?= $(shell nproc)
RELEASE_DIR ?= build/release
ASAN_DIR ?= build/asan

deps:
	scripts/install-deps

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKJ_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)

run: build-release
	scripts/run-demo $(RELEASE_DIR)

test: build-asan
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

clean:
	rm -rf build
