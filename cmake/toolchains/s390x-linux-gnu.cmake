# Cross build for s390x, a big-endian target, with Debian's cross compiler
# (g++-s390x-linux-gnu); programs built here run under qemu-user
# (qemu-s390x), which CTest and GoogleTest's discovery call through
# CMAKE_CROSSCOMPILING_EMULATOR. scripts/run_tests.sh's bigendian stage uses it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KORVANDEL_CROSS_TRIPLE s390x-linux-gnu)

set(CMAKE_C_COMPILER ${KORVANDEL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KORVANDEL_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KORVANDEL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages built for the target (GoogleTest) are found through
# CMAKE_PREFIX_PATH outside the root.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/${KORVANDEL_CROSS_TRIPLE})
