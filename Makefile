# make setup   install the system packages and configure the build
# make build   build everything (executable, libraries, tests, benchmarks)
# make run     build and start Brevanto
# make test    setup + build + every test
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# Further cmake options for the configure step, e.g. CMAKE_ARGS=-DBREVANTO_LINE_TABLES_ONLY=ON
CMAKE_ARGS ?=

.PHONY: setup build run test clean

setup:
	bash scripts/install-deps.sh
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: setup
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

run: build
	$(BUILD_DIR)/apps/desktop/brevanto

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS) --timeout 600

clean:
	rm -rf $(BUILD_DIR)
