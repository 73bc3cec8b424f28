# Every library comes from a Debian package (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(CURL REQUIRED libcurl)
pkg_check_modules(XML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(ZIP REQUIRED IMPORTED_TARGET libzip)
# zlib: the PNG encoder compresses the rows of large pictures itself.
pkg_check_modules(IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg libwebp libwebpdemux zlib)

pkg_check_modules(GUI REQUIRED IMPORTED_TARGET sdl2 imgui stb freetype2 fontconfig gl)
pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET x11 xtst xfixes libsecret-1 gio-2.0)

# Asio is used standalone (header only). Left alone, Asio picks aligned_alloc or operator new for
# its coroutine frames by whether a standard header came before its own, so two units could pair
# operator new with free. Fixed here for every unit: operator new, which the counting allocator sees.
add_library(vellumary_asio INTERFACE)
target_compile_definitions(vellumary_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)

# libcurl, libcrypto, libxml2 and libzip are opened when first used (core/base/shared_library.h):
# the core uses only their headers. Code that calls them directly (test fixtures, benchmarks, fuzz
# seeds) links VELLUMARY_OPENED_LIBRARIES.
add_library(vellumary_opened_headers INTERFACE)
target_include_directories(vellumary_opened_headers INTERFACE
  ${CURL_INCLUDE_DIRS} ${CRYPTO_INCLUDE_DIRS} ${XML2_INCLUDE_DIRS} ${ZIP_INCLUDE_DIRS})
set(VELLUMARY_OPENED_LIBRARIES PkgConfig::CRYPTO PkgConfig::XML2 PkgConfig::ZIP)

set(VELLUMARY_CORE_LIBRARIES
  PkgConfig::ICU vellumary_opened_headers ${CMAKE_DL_LIBS} PkgConfig::IMAGES
  nlohmann_json::nlohmann_json fmt::fmt vellumary_asio Threads::Threads)
# MuPDF comes as static archives only; the extraction child links them with their own
# dependencies. Its headers are in the standard place, so no include folder is added.
pkg_check_modules(MUPDF REQUIRED mupdf)
pkg_check_modules(HARFBUZZ REQUIRED harfbuzz)
add_library(vellumary_mupdf INTERFACE)
target_link_libraries(vellumary_mupdf INTERFACE ${MUPDF_STATIC_LDFLAGS} ${HARFBUZZ_LINK_LIBRARIES})

set(VELLUMARY_APP_LIBRARIES PkgConfig::GUI PkgConfig::DESKTOP vellumary_mupdf)
