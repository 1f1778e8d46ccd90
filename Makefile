# make run: install what is missing, build, start the agent.   make test: the same, then every test.
# With CI set (and not "false"), warnings are errors and the build goes to a folder of its own, build-ci,
# so that `make test` in CI and `make run` at a desk never rebuild each other's objects.
ifneq ($(filter-out false,$(CI)),)
BUILD ?= build-ci
WERROR := ON
else
BUILD ?= build
WERROR := OFF
endif
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build test run bench clean

all: build

deps:
	@bash scripts/install-deps.sh
	@bash scripts/install-node.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DORVANEL_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@bash scripts/run-tests.sh $(BUILD)

run: build
	@bash scripts/run-agent.sh $(BUILD)

# Every benchmark under bench/, each beside its peer in one run (bench/README.md lists them).
bench: build
	@bash scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD)
