# Everyday commands. `make demo` and `make test` work on a fresh Debian machine with R.
R ?= R
RSCRIPT ?= Rscript
BUILD ?= build
RLIB := $(BUILD)/Rlib
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: demo test install native sanitize testthat bench check docs format clean

# Installs the package into a private library and runs the bundled example.
demo:
	@tools/setup.sh demo
	@$(MAKE) --no-print-directory install
	@R_LIBS="$(abspath $(RLIB)):$$R_LIBS" $(RSCRIPT) tools/demo.R $(BUILD)/demo

# Every test: the native suite, the same suite under ASan + UBSan, and the testthat suite.
test:
	@tools/setup.sh test
	@$(MAKE) --no-print-directory native
	@$(MAKE) --no-print-directory sanitize
	@$(MAKE) --no-print-directory testthat

# Builds from a copy under $(BUILD), so object files never land in src/ and several builds
# (BUILD=...) can run side by side.
install:
	@rm -rf $(BUILD)/pkg && mkdir -p $(BUILD)/pkg $(RLIB)
	@cp -R DESCRIPTION NAMESPACE $$(ls -d R src inst man vignettes 2>/dev/null) $(BUILD)/pkg/
	@find $(BUILD)/pkg/src \( -name '*.o' -o -name '*.so' \) -delete
	@$(R) CMD INSTALL --no-test-load --no-multiarch -l $(RLIB) $(BUILD)/pkg >$(BUILD)/install.log 2>&1 \
	  || { cat $(BUILD)/install.log; exit 1; }
	@echo "installed quillon into $(RLIB)"

native:
	@cmake -S . -B $(BUILD)/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD)/native -j $(JOBS)
	@cd $(BUILD)/native && ctest --output-on-failure -j $(JOBS)

sanitize:
	@cmake -S . -B $(BUILD)/sanitize -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD)/sanitize -j $(JOBS)
	@cd $(BUILD)/sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

testthat: install
	@NOT_CRAN=true R_LIBS="$(abspath $(RLIB)):$$R_LIBS" $(RSCRIPT) -e \
	  'res <- testthat::test_dir("tests/testthat", package = "quillon", load_package = "installed", reporter = testthat::ProgressReporter$$new(show_praise = FALSE), stop_on_failure = TRUE)'

# Benchmarks (how to read them: BENCHMARKS.md). First the .Call entry points of the installed
# package, next to the flat-array yardsticks of $(YARDSTICKS), which are built from where they
# are (without that folder, the package's own figures only). BENCH_SIZES="1e4 1e5" shortens a
# run, BENCH_REPS sets the repetitions per size, BENCH_THREADS the thread counts of the scaling
# section (empty skips it). Then the native Google Benchmark suite, unless BENCH_NATIVE=0; its
# flags go in BENCH_ARGS, e.g. BENCH_ARGS=--benchmark_repetitions=3 or --benchmark_filter=EStep.
YARDSTICKS ?= ../shared/bench
BENCH_SIZES ?= 1e4 1e5 1e6
BENCH_THREADS ?= 1 2 4 8
BENCH_NATIVE ?= 1
bench:
	@tools/setup.sh bench
	@$(MAKE) --no-print-directory install
	@mkdir -p $(BUILD)/yardstick
	@rm -f $(BUILD)/yardstick/estep_yardstick $(BUILD)/yardstick/decode_posterior_yardstick
	@g++ -O2 -o $(BUILD)/yardstick/peak_rss bench/entry/peak_rss.cpp
	@if [ -d "$(YARDSTICKS)" ]; then \
	  g++ -O2 -o $(BUILD)/yardstick/estep_yardstick $(YARDSTICKS)/estep_yardstick.cpp && \
	  g++ -O2 -o $(BUILD)/yardstick/decode_posterior_yardstick $(YARDSTICKS)/decode_posterior_yardstick.cpp; \
	else echo "bench: $(YARDSTICKS) is absent, so no yardsticks: the package's own figures only"; fi
	@R_LIBS="$(abspath $(RLIB)):$$R_LIBS" BENCH_SIZES="$(BENCH_SIZES)" BENCH_REPS="$(BENCH_REPS)" \
	  BENCH_THREADS="$(BENCH_THREADS)" $(RSCRIPT) bench/entry/entry_bench.R $(BUILD)/bench-entry $(BUILD)/yardstick
	@if [ "$(BENCH_NATIVE)" != 0 ]; then \
	  echo; echo "Native benchmarks (Google Benchmark)"; \
	  cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DQUILLON_BENCHMARKS=ON >/dev/null && \
	  cmake --build $(BUILD)/bench -j $(JOBS) && \
	  $(BUILD)/bench/bench/quillon_bench $(BENCH_ARGS); \
	fi

check:
	@tools/setup.sh check
	@mkdir -p $(BUILD)/check
	@cd $(BUILD)/check && $(R) CMD build $(CURDIR) && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --no-manual quillon_*.tar.gz

# Regenerates NAMESPACE and man/ from the roxygen comments in R/ (both are committed). The R
# files are sourced rather than compiled, so no object files land in src/.
docs:
	@tools/setup.sh docs
	@$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_source)'

format:
	@clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/native/*.cpp' 'tests/native/*.h' 'bench/*.cpp')

clean:
	rm -rf $(BUILD)
