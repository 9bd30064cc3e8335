# Containers made by mkapfs, filled by the tests' writer and checked against
# apfsck, The Sleuth Kit and libfsapfs (host build only: it runs the tools).
if(LMX_HOST)
  lmx_add_test(filesystem_apfs_image_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/apfs/image_tests/apfs_image_test.cpp
    LIBS lmx_filesystem)
endif()
# A container filled with files for the tool's tests.
if(LMX_HOST)
  add_executable(apfs_fill ${CMAKE_CURRENT_SOURCE_DIR}/apfs/image_tests/apfs_fill.cpp)
  target_link_libraries(apfs_fill PRIVATE lmx_storage lmx::zlib)
endif()
