# Front door: `make run` and `make test` are all a newcomer needs on a fresh machine.
JOBS        ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR    := build/test
ASAN_DIR    := build/asan
FUZZ_DIR    := build/fuzz
PACKAGE_DIR := build/package
CTEST_FLAGS := --output-on-failure -j $(JOBS) --timeout 600
FUZZ_SECONDS ?= 30

.PHONY: all deps build run test test-normal test-asan bench fuzz package clean

all: build

deps:
	@bash scripts/install-deps.sh

$(RELEASE_DIR)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF

build: deps $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	./$(RELEASE_DIR)/bin/vantrel-cli version
	./$(RELEASE_DIR)/bin/vantrel-cli scan
	./$(RELEASE_DIR)/bin/vantrel-cli status
	./$(RELEASE_DIR)/bin/vantrel-cli policy
	./$(RELEASE_DIR)/bin/vantrel clean

test: test-normal test-asan

test-normal: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest $(CTEST_FLAGS)

test-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTREL_BENCH=OFF \
	  -DVANTREL_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ctest $(CTEST_FLAGS)

bench: build
	bash scripts/run-benchmarks.sh $(RELEASE_DIR)

fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF -DVANTREL_SANITIZE=address,undefined \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	bash scripts/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# A Debian package of the programs, manual pages, completions, the helper, its units and polkit action,
# installed under /usr; the .deb lands in build/package.
package: deps
	cmake -S . -B $(PACKAGE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF
	cmake --build $(PACKAGE_DIR) -j $(JOBS)
	cd $(PACKAGE_DIR) && cpack -G DEB

clean:
	rm -rf build
