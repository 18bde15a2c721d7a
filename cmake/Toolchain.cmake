if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    message(FATAL_ERROR "g++ 12 destroys temporaries in co_await expressions twice. Use a preset, which picks clang++-19.")
endif()

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# The build folder has the shape of an installation: bin, lib/orvane and share/orvane.
set(ORVANE_BIN_DIR ${PROJECT_BINARY_DIR}/bin)

find_program(ORVANE_CCACHE ccache)
if(ORVANE_CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime CCACHE_DEPEND=1
        CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
        ${ORVANE_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# -fPIC and -pthread go everywhere so that all targets can share their precompiled headers.
# Floating-point results are stored and compared, so they must not depend on fused multiply-add.
add_compile_options(
    -fPIC -pthread -ffp-contract=off
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough -Werror
    -Wno-missing-field-initializers -Wno-missing-designated-field-initializers
    -Wno-deprecated-declarations # libstdc++ 12 trips this inside its own std::stable_sort.
    "SHELL:-Xclang -fno-pch-timestamp")
add_compile_definitions(_GLIBCXX_ASSERTIONS)
add_link_options(-pthread -fuse-ld=lld-19 LINKER:--as-needed)

if(ORVANE_SANITIZERS)
    add_compile_options(-fsanitize=${ORVANE_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${ORVANE_SANITIZERS})
endif()
# Code under AddressSanitizer is large. Packed relative relocations and compressed line tables make it a third
# smaller, so that the test build fits a crowded disk.
if(ORVANE_SANITIZERS MATCHES "address")
    add_link_options(LINKER:-z,pack-relative-relocs LINKER:--compress-debug-sections=zlib)
endif()
