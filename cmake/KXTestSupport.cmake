# The tests' and the benchmarks' shared harness (tests/support): temporary-folder fixture,
# loopback server, fixture builders. Included with either, so each builds without the other.
# It is built in layers, so a test program links only what its own cases use:
#   kx_test_base      temporary folders, file and process helpers, the loopback server, zip and
#                     LZMA writers and the tests' main; on the platform layer alone
#   kx_test_fixtures  the servers' content and whole launcher folders; on the engine's types
#   kx_test_display   the X display and the accessibility bus; on the window core
# kx_test_support is all of them with every library, for the benchmarks and helper programs.
find_package(GTest REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

set(KX_TEST_BASE_SOURCES KXBenchWorkDir KXFakeGame KXFifo KXLoopbackServer KXLzmaFixture KXProcessKeeper
  KXStopPoint KXTempDir KXTestData KXTestMain KXZipFixture)
set(KX_TEST_FIXTURES_SOURCES KXCipherFixture KXDemoTree KXInstallFixture KXLauncherFolder KXPatchFixture
  KXServerFixture)
set(KX_TEST_DISPLAY_SOURCES KXAccessibilityBus KXDisplay)
# A new harness file has to be given its layer, or no test could link it.
file(GLOB KX_SUPPORT_SOURCES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/tests/support
  ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
foreach(src IN LISTS KX_SUPPORT_SOURCES)
  get_filename_component(name ${src} NAME_WE)
  if(NOT name IN_LIST KX_TEST_BASE_SOURCES AND NOT name IN_LIST KX_TEST_FIXTURES_SOURCES
     AND NOT name IN_LIST KX_TEST_DISPLAY_SOURCES)
    message(FATAL_ERROR "tests/support/${src} is in no layer of cmake/KXTestSupport.cmake")
  endif()
endforeach()
function(kx_test_support_layer target)
  set(srcs)
  foreach(name IN LISTS ARGN)
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/tests/support/${name}.cpp)
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
endfunction()

kx_test_support_layer(kx_test_base ${KX_TEST_BASE_SOURCES})
target_link_libraries(kx_test_base PUBLIC kx_platform GTest::gtest GTest::gmock PkgConfig::LIBZIP Threads::Threads)
# The LZMA SDK encoder, single-threaded, for fixture packages with LZMA chunks.
add_library(kx_lzma_enc_sdk STATIC ${KX_LZMA_SDK_DIR}/LzmaEnc.c ${KX_LZMA_SDK_DIR}/LzFind.c)
target_compile_definitions(kx_lzma_enc_sdk PRIVATE _7ZIP_ST)
target_include_directories(kx_lzma_enc_sdk SYSTEM PUBLIC ${KX_LZMA_SDK_DIR})
target_compile_options(kx_lzma_enc_sdk PRIVATE -w)
target_link_libraries(kx_test_base PUBLIC kx_lzma_enc_sdk)
# The small programs the tests start are built into the tests' folder of the build tree.
target_compile_definitions(kx_test_base PUBLIC
  KX_TEST_HELPER_DIR="${PROJECT_BINARY_DIR}/tests"
  KX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  KX_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
  KX_TEST_BINARY_ROOT="${PROJECT_BINARY_DIR}"
  KX_TEST_CARRIED_ROOT="${KX_CARRIED_DIR}")

kx_test_support_layer(kx_test_fixtures ${KX_TEST_FIXTURES_SOURCES})
target_link_libraries(kx_test_fixtures PUBLIC kx_test_base kx_engine)

kx_test_support_layer(kx_test_display ${KX_TEST_DISPLAY_SOURCES})
target_link_libraries(kx_test_display PUBLIC kx_test_base kx_platform_ui)
# Display tests find the controls of a program's page through the accessibility bus.
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
target_link_libraries(kx_test_display PRIVATE PkgConfig::ATSPI PkgConfig::GLIB)

add_library(kx_test_support INTERFACE)
target_link_libraries(kx_test_support INTERFACE kx_test_display kx_test_fixtures kx_test_base kx_setup kx_uninstall
  kx_launcher kx_browserhost kx_skin kx_platform_browser kx_platform_ui kx_engine kx_foundation kx_mo kx_common
  kx_platform)
