target_link_libraries(lmx_filesystem PUBLIC lmx::zlib)
# Volumes made by xorriso and checked against The Sleuth Kit (host build only: it runs the tools).
if(LMX_HOST)
  lmx_add_test(filesystem_hfsplus_image_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hfsplus/image_tests/hfsplus_image_test.cpp
    LIBS lmx_filesystem)
endif()
