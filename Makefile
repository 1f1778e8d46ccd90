# make run: install what is missing, build, start the agent.   make test: the same, then every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build test run clean

all: build

deps:
	@bash scripts/install-deps.sh
	@bash scripts/install-node.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@bash scripts/run-tests.sh $(BUILD)

run: build
	@bash scripts/run-agent.sh $(BUILD)

clean:
	rm -rf $(BUILD)
