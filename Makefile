# Developer entry points. `make demo` and `make test` each set everything up from a fresh machine.
PYTHON ?= python3
BUILD_DIR ?= build/dev
JOBS ?= 2
CORPUS ?= ../shared/data/corpus

DEB_PACKAGES := build-essential cmake ninja-build pkg-config libtbb-dev libsimdjson-dev libpcre2-dev \
	libutf8proc-dev unicode-data libabsl-dev libssl-dev libqpdf-dev libgtest-dev poppler-utils
# ccache, when present, lets several checkouts of the tree share compiled objects.
CCACHE := $(shell command -v ccache 2>/dev/null)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
PY_BUILD := "scikit-build-core>=0.10" "nanobind>=3.0,<4" cmake ninja
PY_TEST := pytest hypothesis tiktoken tokenizers numpy langchain-core llama-index-core "dask[distributed]"
PY_BENCH := langchain-text-splitters langchain-community transformers semchunk semantic-text-splitter numpy pypdf pymupdf

.PHONY: all deps build test test-py test-cpp check check-asan check-tsan fuzz-deps fuzz fuzz-smoke demo bench bench-tokens bench-context bench-semantic bench-pdf bench-pipeline bench-directory bench-growth bench-hf clean

all: build

# System packages (skipped when all are present), then the Python build and test tools.
deps:
	@if ! dpkg -s $(DEB_PACKAGES) >/dev/null 2>&1; then \
		apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(DEB_PACKAGES); \
	fi
	$(PYTHON) -m pip install -q --disable-pip-version-check $(PY_BUILD) $(PY_TEST)

# Builds the native module into python/vortan/ (run the package with PYTHONPATH=python), plus the C++ tests.
build:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$$(command -v $(PYTHON))" \
		-DVORTAN_BUILD_CPP_TESTS=ON -DVORTAN_BUILD_BENCH=ON \
		$(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))
	cmake --build $(BUILD_DIR) -j $(JOBS)
	@# Replaced by a rename, so a process that has the old module loaded keeps its copy.
	for f in $(BUILD_DIR)/vortan*.so; do cp $$f python/vortan/.new.so && mv -f python/vortan/.new.so python/vortan/$$(basename $$f); done

test: deps build test-cpp test-py

test-cpp:
	@if [ -x $(BUILD_DIR)/vortan_cpp_tests ]; then $(BUILD_DIR)/vortan_cpp_tests --gtest_brief=1; fi

test-py:
	PYTHONPATH=python $(PYTHON) -m pytest tests -q

# Sanitizer builds. check-asan: the engine, the C++ tests and the module with AddressSanitizer and
# UndefinedBehaviorSanitizer; the C++ tests run with leak detection, the whole pytest suite runs against that module
# (the interpreter is not instrumented, so the sanitizer runtimes are preloaded and its own leaks are not reported).
# Sanitizer reports go to BUILD_DIR/report.<pid> (pytest captures stderr) and are printed when a run fails.
# check-tsan: the C++ tests, then a ThreadSanitizer module running the thread-safety tests.
ASAN_DIR ?= build/asan
TSAN_DIR ?= build/tsan
SAN_CMAKE = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$$(command -v $(PYTHON))" \
	$(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))
UBSAN_OPTIONS_CHECK := halt_on_error=1:print_stacktrace=1
# The interpreter binary itself: a preloaded sanitizer runtime must not go into a wrapper script (pyenv's shims).
PY_EXE = $$($(PYTHON) -c 'import sys; print(sys.executable)')
# The thread-safety tests and the suites of the batch methods (par_chunk_*, par_process, directory loading).
TSAN_TESTS := tests/test_threads.py tests/test_contract.py tests/test_pipeline.py tests/test_directory.py

check: deps check-asan check-tsan

check-asan:
	cmake -S . -B $(ASAN_DIR) $(SAN_CMAKE) -DVORTAN_SANITIZE=ON -DVORTAN_BUILD_CPP_TESTS=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=$(UBSAN_OPTIONS_CHECK) $(ASAN_DIR)/vortan_cpp_tests --gtest_brief=1
	tools/stage_package.sh $(ASAN_DIR)
	rm -f $(ASAN_DIR)/report.*
	LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libubsan.so)" \
		ASAN_OPTIONS=detect_leaks=0:log_path=$(CURDIR)/$(ASAN_DIR)/report \
		UBSAN_OPTIONS=$(UBSAN_OPTIONS_CHECK):log_path=$(CURDIR)/$(ASAN_DIR)/report VORTAN_MAX_EXAMPLES=25 \
		PYTHONPATH=$(ASAN_DIR)/python $(PY_EXE) -m pytest tests -q -p no:cacheprovider \
		|| { cat $(ASAN_DIR)/report.* 2>/dev/null; exit 1; }

check-tsan:
	cmake -S . -B $(TSAN_DIR) $(SAN_CMAKE) -DVORTAN_SANITIZE_THREAD=ON -DVORTAN_BUILD_CPP_TESTS=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) --target vortan vortan_cpp_tests
	tools/stage_package.sh $(TSAN_DIR)
	rm -f $(TSAN_DIR)/report.*
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tools/tsan.supp" \
		$(TSAN_DIR)/vortan_cpp_tests --gtest_brief=1
	LD_PRELOAD="$$($(CXX) -print-file-name=libtsan.so)" \
		TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tools/tsan.supp log_path=$(CURDIR)/$(TSAN_DIR)/report" \
		PYTHONPATH=$(TSAN_DIR)/python $(PY_EXE) -m pytest -q -p no:cacheprovider $(TSAN_TESTS) \
		|| { cat $(TSAN_DIR)/report.* 2>/dev/null; exit 1; }

# libFuzzer targets (fuzz/): clang 19 is the first clang of this Debian release whose C++23 mode gives
# libstdc++ 12 its <expected>. fuzz-smoke runs each target FUZZ_SECONDS on its seed corpus (fuzz/corpus/<name>).
FUZZ_DIR ?= build/fuzz
FUZZ_CLANG ?= 19
FUZZ_DEB_PACKAGES := clang-$(FUZZ_CLANG) libclang-rt-$(FUZZ_CLANG)-dev
FUZZ_SECONDS ?= 30

fuzz-deps:
	@if ! dpkg -s $(FUZZ_DEB_PACKAGES) >/dev/null 2>&1; then \
		apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(FUZZ_DEB_PACKAGES); \
	fi

fuzz: deps fuzz-deps
	cmake -S . -B $(FUZZ_DIR) $(SAN_CMAKE) -DVORTAN_BUILD_FUZZ=ON \
		-DCMAKE_C_COMPILER=clang-$(FUZZ_CLANG) -DCMAKE_CXX_COMPILER=clang++-$(FUZZ_CLANG)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers

fuzz-smoke: fuzz
	@for target in $(FUZZ_DIR)/fuzz/fuzz_*; do \
		name=$${target##*/fuzz_}; echo "== fuzz_$$name ($(FUZZ_SECONDS) s)"; \
		tools/run_fuzzer.sh $(FUZZ_DIR)/fuzz $$name -max_total_time=$(FUZZ_SECONDS) || exit 1; \
	done

demo: deps build
	PYTHONPATH=python $(PYTHON) -m vortan chunk samples/rag-overview.md --chunker recursive --chunk-size 400 --overlap 60

bench: deps build
	$(PYTHON) -m pip install -q --disable-pip-version-check $(PY_BENCH)
	PYTHONPATH=python $(PYTHON) bench/bench_recursive.py --corpus $(CORPUS) --engine-bench $(BUILD_DIR)/bench_engine
	PYTHONPATH=python $(PYTHON) bench/bench_ast.py --corpus $(CORPUS)

bench-tokens: deps build
	$(PYTHON) -m pip install -q --disable-pip-version-check $(PY_BENCH) tiktoken
	PYTHONPATH=python $(PYTHON) bench/bench_tokens.py --corpus $(CORPUS)

# Tokenizer definitions (tokenizer.json): counting, loading and chunking against tokenizers and langchain.
bench-hf: deps build
	$(PYTHON) -m pip install -q --disable-pip-version-check $(PY_BENCH)
	PYTHONPATH=python $(PYTHON) bench/bench_hf.py --corpus $(CORPUS)

# The hierarchical, contextual and proposition chunkers: MB/s and the batch speed-up (no peer libraries needed).
bench-context: deps build
	PYTHONPATH=python $(PYTHON) bench/bench_context.py --corpus $(CORPUS)

# The semantic, query-aware and agentic chunkers: throughput, batch speed-up, and NumPy side by side.
bench-semantic: deps build
	PYTHONPATH=python $(PYTHON) bench/bench_semantic.py --corpus $(CORPUS)

# The PDF loader: word similarity with pdftotext per file, and speed next to pypdf and PyMuPDF.
bench-pdf: deps build
	$(PYTHON) -m pip install -q --disable-pip-version-check pypdf pymupdf
	PYTHONPATH=python $(PYTHON) bench/bench_pdf.py --corpus $(CORPUS)

bench-pipeline: deps build
	PYTHONPATH=python $(PYTHON) bench/bench_pipeline.py --corpus $(CORPUS) --wait-idle 120
	@if [ -x $(BUILD_DIR)/bench_pipeline_engine ]; then $(BUILD_DIR)/bench_pipeline_engine $(CORPUS)/text; fi

# DirectoryLoader against LangChain's DirectoryLoader + TextLoader + splitter, its 1- vs 2-CPU speed-up, and
# StreamChunker's peak memory on a generated 1 GB file (written to a temporary folder and deleted).
bench-directory: deps build
	$(PYTHON) -m pip install -q --disable-pip-version-check $(PY_BENCH)
	PYTHONPATH=python $(PYTHON) bench/bench_directory.py --corpus $(CORPUS) --engine-bench $(BUILD_DIR)/bench_stream

# Time per MB and peak memory of the recursive, token, Markdown and PDF paths on 1, 10 and 100 MB inputs, each
# size in its own child process (the 100 MB PDF is generated in a temporary folder and deleted).
bench-growth: deps build
	PYTHONPATH=python nice -n 19 $(PYTHON) bench/bench_growth.py --corpus $(CORPUS)

clean:
	rm -rf build python/vortan/*.so
