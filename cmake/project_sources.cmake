# Source lists come from the folders themselves, so a new module needs no edit here.
function(vellumary_sources out folder)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.c)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
