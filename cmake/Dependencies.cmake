# System libraries from Debian packages (scripts/install-deps.sh installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(spdlog REQUIRED)
find_package(jsoncpp REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(ZZIP REQUIRED IMPORTED_TARGET zziplib)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)

# The LZMA SDK decoder ships as source in lzma-dev.
set(KX_LZMA_SDK_DIR /usr/include/lzma)
add_library(kx_lzma_sdk STATIC ${KX_LZMA_SDK_DIR}/LzmaDec.c)
target_include_directories(kx_lzma_sdk SYSTEM PUBLIC ${KX_LZMA_SDK_DIR})
target_compile_options(kx_lzma_sdk PRIVATE -w)
set_target_properties(kx_lzma_sdk PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Extra libraries per target, attached by kx_library.
set(KX_EXTRA_LIBS_kx_platform SQLite::SQLite3 PkgConfig::UUID ${CMAKE_DL_LIBS})
set(KX_EXTRA_LIBS_kx_common spdlog::spdlog JsonCpp::JsonCpp)
set(KX_EXTRA_LIBS_kx_mo PkgConfig::CRYPTOPP PkgConfig::ZZIP ZLIB::ZLIB kx_lzma_sdk)
set(KX_EXTRA_LIBS_kx_foundation CURL::libcurl)
set(KX_EXTRA_LIBS_kx_engine CURL::libcurl)
