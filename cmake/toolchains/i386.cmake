# Debian i386, cross-compiled with g++-i686-linux-gnu and run under qemu-i386 (make check-ports).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MESHDUP_TRIPLET i686-linux-gnu)
set(MESHDUP_QEMU qemu-i386)
set(MESHDUP_MULTIARCH i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
