# The Windows build's libraries, from the prefix scripts/windows-deps.sh builds out of
# Debian's sources. They take the names the Linux build gets from pkg-config, so the rest
# of the build reads the same on both systems.
set(OMBRIX_WINDOWS_DEPS "$ENV{OMBRIX_WINDOWS_DEPS}" CACHE PATH "Prefix of the Windows libraries")
if(NOT EXISTS "${OMBRIX_WINDOWS_DEPS}/include/httplib.h")
  message(FATAL_ERROR "OMBRIX_WINDOWS_DEPS must name the prefix scripts/windows-deps.sh prints")
endif()
set(deps "${OMBRIX_WINDOWS_DEPS}")

# cpp-httplib, which plays the outside world's servers in the tests, as the header library
# it is upstream (Debian's Linux package compiles it); Windows 10 is the oldest system the
# program runs on.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB INTERFACE "${deps}/include")
target_compile_definitions(PkgConfig::HTTPLIB INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE "${deps}/include")

# The engine opens these DLLs at run time; only tests that call them directly link them.
# A macro, so the variables it sets are the caller's, as pkg-config's would be.
macro(ombrix_import_dll lib dll)
  add_library(PkgConfig::${lib} UNKNOWN IMPORTED)
  set_target_properties(PkgConfig::${lib} PROPERTIES
    IMPORTED_LOCATION "${deps}/lib/${dll}.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${deps}/include")
  set(${lib}_INCLUDE_DIRS "${deps}/include")
  set(${lib}_CFLAGS_OTHER "")
  set(OMBRIX_${lib}_DLL "${deps}/bin/${dll}.dll")
endmacro()
ombrix_import_dll(CURL libcurl)
ombrix_import_dll(ARCHIVE libarchive)

list(APPEND CMAKE_PREFIX_PATH "${deps}")

# libstdc++, libgcc and winpthreads go into every program, so nothing but Windows' own
# DLLs and the two shipped beside the program is needed.
add_link_options(-static)

# Copies the two DLLs beside a target, where the program's loader looks for them.
function(ombrix_copy_dlls_beside target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OMBRIX_CURL_DLL}" "${OMBRIX_ARCHIVE_DLL}"
            "$<TARGET_FILE_DIR:${target}>")
endfunction()

# Test programs run under Wine (make test-windows), with a prefix private to this build.
set(OMBRIX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-env.sh.in ${CMAKE_BINARY_DIR}/wine-env.sh @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
