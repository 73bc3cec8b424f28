# The interface texts: core/i18n/<code>.base.txt and core/i18n/<code>.added.txt for each language.
# A new language needs only its two files: the table of embedded texts is generated from the folder.
file(GLOB I18N_TEXTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/i18n/*.txt)
set(i18n_includes "")
set(i18n_rows "")
foreach(text ${I18N_TEXTS})
  get_filename_component(name ${text} NAME)
  if(NOT name MATCHES "^([a-z][a-z])\\.(base|added)\\.txt$")
    message(FATAL_ERROR "core/i18n/${name}: expected <code>.base.txt or <code>.added.txt")
  endif()
  set(symbol i18n_${CMAKE_MATCH_1}_${CMAKE_MATCH_2})
  vellumary_embed(vellumary_core ${symbol} ${text})
  string(APPEND i18n_includes "#include \"embedded/${symbol}.h\"\n")
  string(APPEND i18n_rows "    {\"${CMAKE_MATCH_1}\", ${CMAKE_MATCH_2}_part, embedded::${symbol}},\n")
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/i18n_embedded_texts.cpp CONTENT
"// Generated from the files in core/i18n by cmake/embedded_i18n.cmake.
#include \"core/i18n/embedded_texts.h\"
@i18n_includes@
namespace vellumary::i18n {

std::span<const EmbeddedText> embedded_texts() {
    static const EmbeddedText texts[] = {
@i18n_rows@    {{}, base_part, {}},
    };
    return {texts, std::size(texts) - 1};
}

}  // namespace vellumary::i18n
" @ONLY)
target_sources(vellumary_core PRIVATE ${PROJECT_BINARY_DIR}/generated/i18n_embedded_texts.cpp)
