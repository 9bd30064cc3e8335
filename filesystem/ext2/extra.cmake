# The collector serves the EXT2 inode objects and candidate descriptor tables.
target_link_libraries(lmx_filesystem PUBLIC lmx::gc)
