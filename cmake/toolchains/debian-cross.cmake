# A cross build for one Debian architecture, included by that architecture's toolchain file,
# which names MESHDUP_TRIPLET (the cross compiler's), MESHDUP_QEMU and, where it differs from
# the triplet, MESHDUP_MULTIARCH (the packages' library directory). The cross toolchain brings
# the C and C++ run-time to link with (/usr/<triplet>); the target's own libraries come from
# its packages unpacked into MESHDUP_SYSROOT (tools/ports-sysroot), where qemu-user runs the
# programs.
if(NOT MESHDUP_MULTIARCH)
  set(MESHDUP_MULTIARCH ${MESHDUP_TRIPLET})
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${MESHDUP_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${MESHDUP_MULTIARCH})

if(NOT MESHDUP_SYSROOT)
  set(MESHDUP_SYSROOT ${CMAKE_BINARY_DIR}/sysroot CACHE PATH "The target's packages, unpacked")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MESHDUP_SYSROOT)

# Libraries, headers and packages from the sysroot only: the host's are for amd64.
set(CMAKE_FIND_ROOT_PATH ${MESHDUP_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# gmp.h lies in the multiarch directory, which the cross compiler does not search by itself;
# libmpfr needs libgmp at link time.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${MESHDUP_SYSROOT}/usr/include/${MESHDUP_MULTIARCH})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${MESHDUP_SYSROOT}/usr/lib/${MESHDUP_MULTIARCH}")

set(CMAKE_CROSSCOMPILING_EMULATOR ${MESHDUP_QEMU} -L ${MESHDUP_SYSROOT})
