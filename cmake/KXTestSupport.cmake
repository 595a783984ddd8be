# The tests' and the benchmarks' shared harness (tests/support): temporary-folder fixture,
# loopback server, fixture builders. Included with either, so each builds without the other.
find_package(GTest REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

file(GLOB KX_SUPPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
add_library(kx_test_support STATIC ${KX_SUPPORT_SOURCES})
target_include_directories(kx_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kx_test_support PUBLIC kx_setup kx_uninstall kx_launcher kx_browserhost kx_skin
  kx_platform_browser kx_platform_ui kx_engine kx_foundation kx_mo kx_common kx_platform
  GTest::gtest GTest::gmock PkgConfig::LIBZIP Threads::Threads)
# The LZMA SDK encoder, single-threaded, for fixture packages with LZMA chunks.
add_library(kx_lzma_enc_sdk STATIC ${KX_LZMA_SDK_DIR}/LzmaEnc.c ${KX_LZMA_SDK_DIR}/LzFind.c)
target_compile_definitions(kx_lzma_enc_sdk PRIVATE _7ZIP_ST)
target_include_directories(kx_lzma_enc_sdk SYSTEM PUBLIC ${KX_LZMA_SDK_DIR})
target_compile_options(kx_lzma_enc_sdk PRIVATE -w)
target_link_libraries(kx_test_support PUBLIC kx_lzma_enc_sdk)
# Display tests find the controls of a program's page through the accessibility bus.
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
target_link_libraries(kx_test_support PRIVATE PkgConfig::ATSPI PkgConfig::GLIB)
# The small programs the tests start are built into the tests' folder of the build tree.
target_compile_definitions(kx_test_support PUBLIC
  KX_TEST_HELPER_DIR="${PROJECT_BINARY_DIR}/tests"
  KX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  KX_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
  KX_TEST_BINARY_ROOT="${PROJECT_BINARY_DIR}"
  KX_TEST_CARRIED_ROOT="${KX_CARRIED_DIR}")
