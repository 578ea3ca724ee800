# make setup   install the system packages and configure the build
# make build   build everything (executable, libraries, tests, benchmarks)
# make run     build and start Brevanto
# make test    setup + build + every test
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# Further cmake options for the configure step, e.g. CMAKE_ARGS=-DBREVANTO_LINE_TABLES_ONLY=OFF (full debug information)
CMAKE_ARGS ?=
# Each step's wall time goes to $(BREVANTO_PHASE_LOG) when it is set (.ci/run sets it).
TIMED = bash $(CURDIR)/scripts/timed.sh

.PHONY: setup build run test clean

setup:
	$(TIMED) packages bash scripts/install-deps.sh
	$(TIMED) configure cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: setup
	$(TIMED) npm cmake --build $(BUILD_DIR) --target npm_packages
	$(TIMED) build cmake --build $(BUILD_DIR) --parallel $(JOBS)

run: build
	$(BUILD_DIR)/apps/desktop/brevanto

test: build
	cd $(BUILD_DIR) && $(TIMED) tests ctest --output-on-failure --parallel $(JOBS) --timeout 600 --output-log ctest.log

clean:
	rm -rf $(BUILD_DIR)
