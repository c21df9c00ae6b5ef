# Debian mips64el, cross-compiled with g++-mips64el-linux-gnuabi64 and run under qemu-mips64el (make check-ports).
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(MESHDUP_TRIPLET mips64el-linux-gnuabi64)
set(MESHDUP_QEMU qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
