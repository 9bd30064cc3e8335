# The six third-party dependencies as imported targets:
#   lmx::zlib lmx::bz2 lmx::gc lmx::lzma lmx::boost lmx::mbedcrypto
if(LMX_WIN32)
  # scripts/setup writes where it built bzip2 and libgc for each MinGW target.
  if(NOT LMX_MINGW_DEPS)
    if(DEFINED ENV{LMX_CACHE})
      set(_cache "$ENV{LMX_CACHE}")
    else()
      set(_cache "$ENV{HOME}/.cache/lmx")
    endif()
    file(READ "${_cache}/mingw-deps-${LMX_MINGW_TRIPLET}.path" LMX_MINGW_DEPS)
    string(STRIP "${LMX_MINGW_DEPS}" LMX_MINGW_DEPS)
  endif()
  set(LMX_MINGW_DEPS "${LMX_MINGW_DEPS}" CACHE PATH "bzip2 and libgc built for MinGW by scripts/setup")
  add_library(lmx::zlib STATIC IMPORTED GLOBAL)
  set_target_properties(lmx::zlib PROPERTIES IMPORTED_LOCATION /usr/${LMX_MINGW_TRIPLET}/lib/libz.a)
  add_library(lmx::bz2 STATIC IMPORTED GLOBAL)
  set_target_properties(lmx::bz2 PROPERTIES IMPORTED_LOCATION ${LMX_MINGW_DEPS}/lib/libbz2.a
    INTERFACE_INCLUDE_DIRECTORIES ${LMX_MINGW_DEPS}/include)
  add_library(lmx::gc STATIC IMPORTED GLOBAL)
  set_target_properties(lmx::gc PROPERTIES IMPORTED_LOCATION ${LMX_MINGW_DEPS}/lib/libgc.a
    INTERFACE_INCLUDE_DIRECTORIES ${LMX_MINGW_DEPS}/include
    INTERFACE_COMPILE_DEFINITIONS "GC_THREADS;GC_NOT_DLL")
  add_library(lmx::mbedcrypto STATIC IMPORTED GLOBAL)
  set_target_properties(lmx::mbedcrypto PROPERTIES IMPORTED_LOCATION ${LMX_MINGW_DEPS}/lib/libmbedcrypto.a
    INTERFACE_INCLUDE_DIRECTORIES ${LMX_MINGW_DEPS}/include)
else()
  # The machine's own 64-bit libraries.
  find_library(LMX_Z z REQUIRED)
  find_library(LMX_BZ2 bz2 REQUIRED)
  find_library(LMX_GC gc REQUIRED)
  add_library(lmx::zlib UNKNOWN IMPORTED GLOBAL)
  set_target_properties(lmx::zlib PROPERTIES IMPORTED_LOCATION ${LMX_Z})
  add_library(lmx::bz2 UNKNOWN IMPORTED GLOBAL)
  set_target_properties(lmx::bz2 PROPERTIES IMPORTED_LOCATION ${LMX_BZ2})
  add_library(lmx::gc UNKNOWN IMPORTED GLOBAL)
  set_target_properties(lmx::gc PROPERTIES IMPORTED_LOCATION ${LMX_GC}
    INTERFACE_COMPILE_DEFINITIONS "GC_THREADS")
  # Static, so the sanitizers' build and the benchmarks link it the same way.
  find_library(LMX_MBEDCRYPTO NAMES libmbedcrypto.a mbedcrypto REQUIRED)
  add_library(lmx::mbedcrypto UNKNOWN IMPORTED GLOBAL)
  set_target_properties(lmx::mbedcrypto PROPERTIES IMPORTED_LOCATION ${LMX_MBEDCRYPTO})
endif()

# Boost.Regex is header-only.
# A folder holding only boost/, so the cross compiler does not see the host's headers.
set(LMX_BOOST_INC ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${LMX_BOOST_INC})
file(CREATE_LINK /usr/include/boost ${LMX_BOOST_INC}/boost SYMBOLIC)
add_library(lmx_boost INTERFACE)
target_include_directories(lmx_boost SYSTEM INTERFACE ${LMX_BOOST_INC})
add_library(lmx::boost ALIAS lmx_boost)

# LZMA SDK (C API): its C files are compiled into the build, single-threaded.
set(LMX_LZMA_SRC_DIR "${CMAKE_BINARY_DIR}/lzma-sdk")
set(LMX_LZMA_FILES LzmaEnc.c LzmaDec.c LzFind.c)
file(MAKE_DIRECTORY ${LMX_LZMA_SRC_DIR})
foreach(f ${LMX_LZMA_FILES})
  configure_file(/usr/include/lzma/${f} ${LMX_LZMA_SRC_DIR}/${f} COPYONLY)
endforeach()
# /usr/include/lzma also holds another library's headers: take only the SDK's.
foreach(hn 7zVersion.h LzFind.h LzHash.h LzmaDec.h LzmaEnc.h Types.h)
  configure_file(/usr/include/lzma/${hn} ${LMX_LZMA_SRC_DIR}/${hn} COPYONLY)
endforeach()
list(TRANSFORM LMX_LZMA_FILES PREPEND ${LMX_LZMA_SRC_DIR}/)
add_library(lmx_lzma STATIC ${LMX_LZMA_FILES})
target_compile_definitions(lmx_lzma PUBLIC _7ZIP_ST)
target_include_directories(lmx_lzma PUBLIC ${LMX_LZMA_SRC_DIR})
add_library(lmx::lzma ALIAS lmx_lzma)
