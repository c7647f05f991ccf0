# The two commands of the README:
#   make demo   installs what is missing, builds and runs the demo
#   make test   installs what is missing, builds and runs every test, also
#               built with clang and under AddressSanitizer/UBSan and
#               ThreadSanitizer, and runs each fuzz target for about a minute
# and for users of the programs only:
#   make build  installs what is missing and builds the programs, no tests
#   make install [PREFIX=/usr/local]   builds them and installs them
.PHONY: all deps configure build build-all test test-plain test-clang test-asan test-tsan demo designer install clean bench bench-templates deb

PACKAGES := cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libcurl4-openssl-dev \
            python3-yaml parallel \
            libgtest-dev ca-certificates xvfb xauth fonts-dejavu-core qt6-wayland \
            openssl
PACKAGES += squid nginx  # real peers of the tests: a proxy, a site
PACKAGES += zlib1g-dev libbrotli-dev libzstd-dev  # --compressed's decoders, and the tests' bombs
PACKAGES += libgumbo-dev  # the HTML parser behind skimlet --text
PACKAGES += time  # GNU time: the peak memory of a command under test
PACKAGES += chromium libnss3-tools  # --browser: the browser, and certutil for its --cacert
PACKAGES += libqt6sql6-sqlite libsqlite3-dev libqt6sql6-psql qt6-charts-dev libqt6opengl6-dev qt6-svg-dev postgresql-15  # --history (read straight from SQLite), skimlet chart, and the PostgreSQL the tests start
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  sudo=$$([ "$$(id -u)" -eq 0 ] || echo sudo); \
	  echo "Installing:" $$missing; \
	  $$sudo apt-get update && \
	  $$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

configure: deps
	cmake -S . -B build $(CMAKE_FLAGS)

# The programs (target "programs") in the same tree as the tests, so that a
# later make test reuses what is built here.
build: configure
	cmake --build build -j $(JOBS) --target programs

build-all: configure
	cmake --build build -j $(JOBS)

test: test-plain test-clang test-asan test-tsan test-fuzz

test-plain: build-all
	ctest --test-dir build --output-on-failure -j $(JOBS)

# The other compiler the project supports, Debian's clang.
test-clang: deps
	@$(MAKE) --no-print-directory deps PACKAGES="clang-14"
	cmake -S . -B build-clang $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build build-clang -j $(JOBS)
	ctest --test-dir build-clang --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DSKIMLET_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# Address-space randomisation off: the sanitizer's fixed memory layout does
# not fit the large mmap randomisation of current kernels.
test-tsan: deps
	cmake -S . -B build-tsan $(CMAKE_FLAGS) -DSKIMLET_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  setarch -R ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

# Fuzzing with libFuzzer (clang's, with AddressSanitizer and UBSan) in build-fuzz.
#   make fuzz        every target for FUZZ_SECONDS seconds (default 600)
#   make test-fuzz   every target for about a minute from its seed corpus
.PHONY: fuzz fuzz-deps fuzz-build test-fuzz
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev
FUZZERS := design_fuzzer cut_fuzzer loginurl_fuzzer cli_output_fuzzer cli_values_fuzzer http_fuzzer
FUZZ_SECONDS ?= 600
FUZZ_CI_SECONDS ?= 60

fuzz-deps: deps
	@$(MAKE) --no-print-directory deps PACKAGES="$(FUZZ_PACKAGES)"

fuzz-build: fuzz-deps
	cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DSKIMLET_FUZZ=ON -DSKIMLET_BUILD_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZERS)

fuzz: fuzz-build
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(JOBS) $(FUZZERS)

test-fuzz: fuzz-build
	fuzz/run.sh build-fuzz $(FUZZ_CI_SECONDS) $(JOBS) $(FUZZERS)

# Installs what the benchmarks need, builds them into build-bench and prints
# the figures that bench/README.md records.
bench:
	bench/run.sh

# Markers by example on the pages of three Debian documentation packages,
# which it installs.
bench-templates:
	bench/templates.sh

# The demo window, fetching through the bundled quote service on 127.0.0.1:
# the http proxy for quotes.test, stopped when the window closes.
demo:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make demo opens a window, but there is no display (DISPLAY and WAYLAND_DISPLAY are empty)."; \
	  echo "Run it on a virtual X display instead:"; \
	  echo "  make deps && xvfb-run -a make demo"; \
	  echo "or let demo/screenshots.sh run it there, press Get data and save demo/screenshot.png."; \
	  exit 1; \
	fi
	@$(MAKE) --no-print-directory build
	@demo/with-quote-service.sh build ./demo/skdemo

# The design window on build/quotes.json (a copy of designer/quotes.json made
# once, so saved changes stay), fetching through the bundled quote service as
# the demo does; the service stops when the window closes.
designer:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make designer opens a window, but there is no display (DISPLAY and WAYLAND_DISPLAY are empty)."; \
	  echo "Run it on a virtual X display instead:"; \
	  echo "  make deps && xvfb-run -a make designer"; \
	  exit 1; \
	fi
	@$(MAKE) --no-print-directory build
	@[ -f build/quotes.json ] || cp designer/quotes.json build/quotes.json
	@demo/with-quote-service.sh build ./designer/skdesign quotes.json

# Through sudo only when PREFIX cannot be written as the user.
install: build
	@dir="$(PREFIX)"; while [ ! -e "$$dir" ]; do dir=$$(dirname "$$dir"); done; \
	sudo=$$([ -w "$$dir" ] || [ "$$(id -u)" -eq 0 ] || echo sudo); \
	echo $$sudo cmake --install build --prefix "$(PREFIX)"; \
	$$sudo cmake --install build --prefix "$(PREFIX)"

# The Debian package of the library, its headers and the command, in build/.
deb: build
	cd build && cpack -G DEB

clean:
	rm -rf build build-clang build-asan build-tsan build-fuzz
