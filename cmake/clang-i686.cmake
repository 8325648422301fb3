# The second compiler: Debian's clang and lld, targeting 32-bit Windows with
# the headers and libraries of mingw-w64's win32-thread GCC (the runtime the
# shipped build links). clang does not find that GCC's "12-win32" folder by
# itself, and without a sysroot it would read the host's /usr/include.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET   i686-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_RC_COMPILER  i686-w64-mingw32-windres)
set(CMAKE_SYSROOT /usr/i686-w64-mingw32)

execute_process(COMMAND i686-w64-mingw32-gcc-win32 -print-libgcc-file-name
                OUTPUT_VARIABLE speedup_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(SPEEDUP_MINGW_GCC_DIR "${speedup_libgcc}" DIRECTORY)
set(speedup_cxx_include ${SPEEDUP_MINGW_GCC_DIR}/include/c++)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${speedup_cxx_include} ${speedup_cxx_include}/i686-w64-mingw32 ${speedup_cxx_include}/backward)
# SPEEDUP_CLANG_SANITIZE (the clang preset sets it): sanitizer flags for every
# C and C++ compile.
set(CMAKE_C_FLAGS_INIT "${SPEEDUP_CLANG_SANITIZE}")
set(CMAKE_CXX_FLAGS_INIT "${SPEEDUP_CLANG_SANITIZE}")

# lld stamps OS and subsystem version 6.0 unless told; XP needs 5 or less.
set(speedup_link_init "-fuse-ld=lld -L${SPEEDUP_MINGW_GCC_DIR} -Wl,--major-os-version=4,--minor-os-version=0,--major-subsystem-version=4,--minor-subsystem-version=0")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${speedup_link_init}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${speedup_link_init}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${speedup_link_init}")

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
