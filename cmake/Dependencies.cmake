# System libraries from Debian packages (scripts/install-deps.sh installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(spdlog REQUIRED)
find_package(jsoncpp REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
# Crypto++ goes into the programs from its archive: as a shared library its tens of
# thousands of symbol relocations are resolved anew at every start of every program, the
# launcher's two processes included.
find_library(KX_CRYPTOPP_ARCHIVE NAMES libcrypto++.a HINTS ${CRYPTOPP_LIBRARY_DIRS})
if(KX_CRYPTOPP_ARCHIVE)
  add_library(kx_cryptopp INTERFACE)
  target_include_directories(kx_cryptopp SYSTEM INTERFACE ${CRYPTOPP_INCLUDE_DIRS})
  target_link_libraries(kx_cryptopp INTERFACE ${KX_CRYPTOPP_ARCHIVE})
else()
  add_library(kx_cryptopp ALIAS PkgConfig::CRYPTOPP)
endif()
pkg_check_modules(ZZIP REQUIRED IMPORTED_TARGET zziplib)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)

# The LZMA SDK decoder ships as source in lzma-dev.
set(KX_LZMA_SDK_DIR /usr/include/lzma)
add_library(kx_lzma_sdk STATIC ${KX_LZMA_SDK_DIR}/LzmaDec.c)
target_include_directories(kx_lzma_sdk SYSTEM PUBLIC ${KX_LZMA_SDK_DIR})
target_compile_options(kx_lzma_sdk PRIVATE -w)
set_target_properties(kx_lzma_sdk PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The message core runs on GLib's main context; windows and drawing on GTK 3 over X11;
# the embedded browser is WebKitGTK with a web-process extension module.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0 gtk+-x11-3.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(WEBKIT_EXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
# Fonts carried in a program's resources are registered with fontconfig.
pkg_check_modules(FONTS REQUIRED IMPORTED_TARGET fontconfig pangoft2)
# The browser layer opens WebKitGTK itself when the browser starts (see KXWebKitLibrary),
# so it takes only the headers (kx_webkit_headers); what calls WebKit directly links
# PkgConfig::WEBKIT.
pkg_check_modules(GMODULE REQUIRED IMPORTED_TARGET gmodule-no-export-2.0)
add_library(kx_webkit_headers INTERFACE)
target_include_directories(kx_webkit_headers SYSTEM INTERFACE ${WEBKIT_INCLUDE_DIRS})
target_compile_options(kx_webkit_headers INTERFACE ${WEBKIT_CFLAGS_OTHER})
# The skins are XML read with tinyxml2.
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
