# Debian arm64, cross-compiled with g++-aarch64-linux-gnu and run under qemu-aarch64 (make check-ports).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MESHDUP_TRIPLET aarch64-linux-gnu)
set(MESHDUP_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
