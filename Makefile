# A newcomer's entry points:
#   make run    install what is missing, build, start a local instance on port 12411
#   make test   install what is missing, build with sanitizers, run every test
BUILD   ?= build
RELEASE ?= build-release
PORT    ?= 12411
JOBS    ?= $(shell nproc)

.PHONY: all deps build release test run bench clean

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEX_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

release: deps
	@cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_SANITIZE=OFF -DTARVEX_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)

test: build
	@cd $(BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

run: release
	@PORT=$(PORT) ./scripts/run-local.sh $(RELEASE)

bench: release
	@./scripts/run-bench.sh $(RELEASE)

clean:
	rm -rf $(BUILD) $(RELEASE)
