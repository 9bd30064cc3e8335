# Fuzz build: the host build with clang, every library instrumented for
# libFuzzer's coverage (the fuzzer binaries link libFuzzer itself).
include(${CMAKE_CURRENT_LIST_DIR}/host-i386.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_FLAGS_INIT "-m32 -fsanitize=fuzzer-no-link")
set(CMAKE_CXX_FLAGS_INIT "-m32 -fsanitize=fuzzer-no-link")
