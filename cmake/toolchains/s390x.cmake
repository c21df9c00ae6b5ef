# Debian s390x, cross-compiled with g++-s390x-linux-gnu and run under qemu-s390x (make check-ports).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(MESHDUP_TRIPLET s390x-linux-gnu)
set(MESHDUP_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
