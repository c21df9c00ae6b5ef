# Debian mipsel, cross-compiled with g++-mipsel-linux-gnu and run under qemu-mipsel (make check-ports).
set(CMAKE_SYSTEM_PROCESSOR mips)
set(MESHDUP_TRIPLET mipsel-linux-gnu)
set(MESHDUP_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
