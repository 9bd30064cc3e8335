# Fuzz build: the host build with clang, every library instrumented for
# libFuzzer's coverage (the fuzzer binaries link libFuzzer itself).
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_FLAGS_INIT "-fsanitize=fuzzer-no-link")
set(CMAKE_CXX_FLAGS_INIT "-fsanitize=fuzzer-no-link")
