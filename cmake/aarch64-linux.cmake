# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux.cmake
# Test programs run under Debian's qemu-user (qemu-aarch64), which finds the
# ARM C library and loader in the cross toolchain's folder.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(arm64_triplet aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${arm64_triplet}-g++-12 ${arm64_triplet}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${arm64_triplet}-gcc-12 ${arm64_triplet}-gcc REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${arm64_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
# The header-only libraries (CLI11, nlohmann-json) are the host's: the same
# headers serve every architecture.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

find_program(VANDRUSK_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
# The programs run on the cross toolchain's libraries, the prefix's /lib. Their
# loader would otherwise search /lib/aarch64-linux-gnu, which qemu finds on
# the host once Debian's arm64 libraries are installed there (./dev package
# installs them): a loader of one glibc build with the libc of another, and
# a program that hangs at its first thread.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${VANDRUSK_QEMU_AARCH64};-L;/usr/${arm64_triplet};-E;LD_LIBRARY_PATH=/lib")

# CLI11 and nlohmann-json are header-only and installed for the host in
# /usr/include; searched after the ARM system headers, so that those win.
set(CMAKE_CXX_FLAGS_INIT "-idirafter /usr/include")
