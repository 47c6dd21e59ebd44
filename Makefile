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
	@R_LIBS="$(abspath $(RLIB)):$$R_LIBS" $(RSCRIPT) -e \
	  'res <- testthat::test_dir("tests/testthat", package = "quillon", load_package = "installed", reporter = testthat::ProgressReporter$$new(show_praise = FALSE), stop_on_failure = TRUE)'

# Native benchmarks (figures and how to read them: BENCHMARKS.md). Extra Google Benchmark flags
# go in BENCH_ARGS, e.g. BENCH_ARGS=--benchmark_repetitions=3 or --benchmark_filter=EStep.
bench:
	@tools/setup.sh bench
	@cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DQUILLON_BENCHMARKS=ON >/dev/null
	@cmake --build $(BUILD)/bench -j $(JOBS)
	@$(BUILD)/bench/bench/quillon_bench $(BENCH_ARGS)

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
