# make        build meshdup (Release) into build/
# make run    build, then check the bundled example mesh
# make test   build and run every test, then again under AddressSanitizer and UBSan
# make bench  time the search against the all-pairs loop, and a whole run against reading
# make check-all  the tests plus the long sweeps
# make deb    the Debian package, checked by blhc and lintian, into dist/
# make deb-test   install that package, run its autopkgtest, remove and purge it
# make deb-repro  build the package from two clones at different paths and compare

BUILD := build
SANITIZE_BUILD := build-sanitize
PACKAGES := libf2c2-dev libmpfr-dev cmake g++ make
TEST_PACKAGES := $(PACKAGES) libgtest-dev util-linux
BENCH_PACKAGES := $(PACKAGES) libbenchmark-dev gnuplot-nox
DEB_PACKAGES := dpkg-dev git lintian blhc
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test check-all bench deb deb-deps deb-test deb-repro clean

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

deb: deb-deps
	JOBS=$(JOBS) tools/deb build

deb-test:
	@tools/ensure-packages autopkgtest man-db
	tools/deb test

deb-repro: deb-deps
	JOBS=$(JOBS) tools/deb repro

deb-deps:
	@tools/ensure-packages $(DEB_PACKAGES)
	@tools/ensure-packages --build-deps

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) dist
