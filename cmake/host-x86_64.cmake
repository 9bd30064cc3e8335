# Host build: native x86_64 Linux (LP64) with sanitizers. Windows integer types
# keep their Windows sizes through platform/host/win32_shim.h.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
