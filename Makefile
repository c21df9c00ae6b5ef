# make        build meshdup (Release) into build/
# make run    build, then check the bundled example mesh
# make test   build and run every test, then again under AddressSanitizer and UBSan
# make bench  time the search against the all-pairs loop, and a whole run against reading
# make check-all  the tests plus the long sweeps
# make check-ports  cross-build for every other Debian release architecture into build-<arch>/
#                   and run the tests there under qemu-user; ARCHES="arm64 s390x" for a subset

BUILD := build
SANITIZE_BUILD := build-sanitize
PACKAGES := libf2c2-dev libmpfr-dev cmake g++ make
TEST_PACKAGES := $(PACKAGES) libgtest-dev util-linux
BENCH_PACKAGES := $(PACKAGES) libbenchmark-dev gnuplot-nox
JOBS := $(shell nproc 2>/dev/null || echo 2)

PORT_ARCHES := arm64 armel armhf i386 mips64el mipsel ppc64el s390x
ARCHES := $(PORT_ARCHES)
# The cross compiler of each architecture, named by the triplet in its toolchain file.
triplet = $(shell sed -n 's/^set(MESHDUP_TRIPLET \(.*\))$$/\1/p' cmake/toolchains/$(1).cmake)
PORT_PACKAGES := cmake make qemu-user $(foreach arch,$(ARCHES),g++-$(call triplet,$(arch)))

.PHONY: all run test check-all check-ports bench clean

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

# One architecture after another, each timed; a failure does not stop the others.
check-ports:
	@tools/ensure-packages --no-install-recommends $(PORT_PACKAGES)
	tools/ports-sysroot $(ARCHES)
	@failed=""; for arch in $(ARCHES); do \
	    start=$$(date +%s); \
	    if $(MAKE) --no-print-directory check-port-$$arch; then result=passed; else result=FAILED; failed="$$failed $$arch"; fi; \
	    echo "check-ports: $$arch $$result in $$(($$(date +%s) - start)) s"; \
	done; \
	[ -z "$$failed" ] || { echo "check-ports: failed on$$failed"; exit 1; }

check-port-%:
	cmake -S . -B build-$* -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$*.cmake -DCMAKE_BUILD_TYPE=Release -DMESHDUP_TESTS=ON
	cmake --build build-$* -j $(JOBS)
	cd build-$* && MESHDUP_LONG= ctest --output-on-failure -j $(JOBS)

bench:
	@tools/ensure-packages $(BENCH_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DMESHDUP_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/meshdup_bench --results docs/bench-results.txt
	gnuplot -e "results='docs/bench-results.txt'" bench/scaling.gp > docs/scaling.png

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) build-ports $(foreach arch,$(PORT_ARCHES),build-$(arch))
