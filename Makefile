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

.PHONY: all deps build test test-py test-cpp demo bench bench-tokens bench-context bench-semantic bench-pdf bench-pipeline bench-directory bench-growth bench-hf clean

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
