# make        build meshdup (Release) into build/
# make run    build, then check the bundled example mesh
# make test   build and run every test, then again under AddressSanitizer and UBSan
# make bench  time the search against the all-pairs loop, and a whole run against reading
# make check-all  the tests plus the long sweeps

BUILD := build
SANITIZE_BUILD := build-sanitize
PACKAGES := libf2c2-dev libmpfr-dev cmake g++ make
TEST_PACKAGES := $(PACKAGES) libgtest-dev util-linux
BENCH_PACKAGES := $(PACKAGES) libbenchmark-dev gnuplot-nox
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test check-all bench clean

all:
	@tools/ensure-packages $(PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DMESHDUP_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target meshdup

run: all
	@echo "'examples/cube.dat'" | $(BUILD)/meshdup

test:
	@tools/ensure-packages $(TEST_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DMESHDUP_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && MESHDUP_LONG= ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESHDUP_TESTS=ON -DMESHDUP_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && MESHDUP_LONG= ctest --output-on-failure -j $(JOBS)

check-all: test
	cd $(BUILD) && MESHDUP_LONG=1 ctest --output-on-failure

bench:
	@tools/ensure-packages $(BENCH_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DMESHDUP_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/meshdup_bench --results docs/bench-results.txt
	gnuplot -e "results='docs/bench-results.txt'" bench/scaling.gp > docs/scaling.png

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
