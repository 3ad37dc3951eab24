# Cross-build for 64-bit Windows with Debian's mingw-w64. The -posix compilers carry the
# winpthreads threading model, which std::thread and std::mutex need with GCC 12.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# Libraries and headers come from the mingw sysroot and the prefix the dependency script
# fills (OMBRIX_WINDOWS_DEPS); the build machine's own are never picked up.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
if(OMBRIX_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${OMBRIX_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
