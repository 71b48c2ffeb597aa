# External libraries: FreeType for the host's text rendering, MuPDF for document input.
find_package(Freetype REQUIRED)
target_link_libraries(stampqrx_host PUBLIC Freetype::Freetype)

# librsvg draws SVG designs onto a cairo PDF surface; Clipper clips cut outlines and widens strokes.
find_package(PkgConfig REQUIRED)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo-pdf)
pkg_check_modules(POLYCLIPPING REQUIRED IMPORTED_TARGET polyclipping)

# Debian's MuPDF is a static library whose pkg-config file is wrong; this link line works.
function(stampqrx_document_dependencies target)
  target_link_libraries(${target} PUBLIC
    mupdf mupdf-third mujs gumbo openjp2 jbig2dec jpeg harfbuzz Freetype::Freetype z m
    PkgConfig::RSVG PkgConfig::POLYCLIPPING)
endfunction()

# The printer server: PAPPL (with libcups) for IPP and the web interface, libpng for raster pages.
pkg_check_modules(PAPPL REQUIRED IMPORTED_TARGET pappl)
find_package(PNG REQUIRED)
function(stampqrx_server_dependencies target)
  target_link_libraries(${target} PUBLIC PkgConfig::PAPPL PNG::PNG)
endfunction()
