# Debian armhf, cross-compiled with g++-arm-linux-gnueabihf and run under qemu-arm (make check-ports).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MESHDUP_TRIPLET arm-linux-gnueabihf)
set(MESHDUP_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
