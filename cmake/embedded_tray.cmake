# The three notification-area icons and the window icon are drawn at build time by a small
# generator of the project's own, then embedded as PNG files.
add_executable(vellumary_tray_icon_generator ${PROJECT_SOURCE_DIR}/tools/tray_icon_generator.cpp)
target_compile_options(vellumary_tray_icon_generator PRIVATE ${VELLUMARY_WARNINGS})
target_link_libraries(vellumary_tray_icon_generator PRIVATE PkgConfig::IMAGES)

set(tray_icon_dir ${PROJECT_BINARY_DIR}/generated/tray)
set(tray_icons ${tray_icon_dir}/tray_idle.png ${tray_icon_dir}/tray_busy.png ${tray_icon_dir}/tray_error.png
               ${tray_icon_dir}/window_icon.png)
add_custom_command(
  OUTPUT ${tray_icons}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tray_icon_dir}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:vellumary_tray_icon_generator> ${tray_icon_dir}
  DEPENDS vellumary_tray_icon_generator
  COMMENT "Drawing the tray icons")

vellumary_embed(vellumary_app tray_idle ${tray_icon_dir}/tray_idle.png)
vellumary_embed(vellumary_app tray_busy ${tray_icon_dir}/tray_busy.png)
vellumary_embed(vellumary_app tray_error ${tray_icon_dir}/tray_error.png)
vellumary_embed(vellumary_app window_icon ${tray_icon_dir}/window_icon.png)
