# Embeds binary files (fonts, images) as byte arrays in generated C++ sources.
# vellumary_embed(target symbol file) defines `extern const std::span<const unsigned char> symbol`
# in namespace vellumary::embedded, declared in "generated/embedded/<symbol>.h".
function(vellumary_embed target symbol file)
  set(out_dir ${PROJECT_BINARY_DIR}/generated/embedded)
  set(out_cpp ${out_dir}/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_dir}/${symbol}.h
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${symbol} -DINPUT=${file} -DOUT_DIR=${out_dir}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${symbol}")
  target_sources(${target} PRIVATE ${out_cpp})
  # A byte array needs none of the project's headers; the precompiled one only slows it down.
  set_source_files_properties(${out_cpp} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Example, in cmake/embedded_fonts.cmake:
#   vellumary_embed(vellumary_app manrope_regular /usr/share/fonts/truetype/manrope/Manrope-Regular.ttf)
# then `#include "embedded/manrope_regular.h"` and use vellumary::embedded::manrope_regular.
