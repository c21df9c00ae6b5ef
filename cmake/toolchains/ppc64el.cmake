# Debian ppc64el, cross-compiled with g++-powerpc64le-linux-gnu and run under qemu-ppc64le (make check-ports).
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(MESHDUP_TRIPLET powerpc64le-linux-gnu)
set(MESHDUP_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
