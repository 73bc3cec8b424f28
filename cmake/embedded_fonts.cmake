# The four typefaces the window draws with, taken from Debian's font packages at build time,
# and the maker's mark (drawn by tools/make_logo.py).
vellumary_embed(vellumary_app font_display /usr/share/fonts/truetype/manrope/Manrope-ExtraBold.ttf)
vellumary_embed(vellumary_app font_regular /usr/share/fonts/truetype/manrope/Manrope-Regular.ttf)
vellumary_embed(vellumary_app font_strong /usr/share/fonts/truetype/manrope/Manrope-SemiBold.ttf)
vellumary_embed(vellumary_app font_title /usr/share/fonts/opentype/sora/Sora-ExtraBold.otf)
vellumary_embed(vellumary_app maker_logo ${PROJECT_SOURCE_DIR}/src/display/assets/maker_logo.png)
