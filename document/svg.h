// SVG designs are drawn by librsvg as vectors onto a PDF page in memory, which the PDF reader then
// captures like any other page: SVG and PDF share one capture.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Converts an SVG to a one-page PDF at the SVG's true size (CSS px and unitless lengths at 96 per
// inch). `base_path` names the file the design came from: pictures beside it may be read; empty
// allows only data: URIs. Never reads from the network. False with a one-line reason.
bool SvgToPdf(const std::vector<uint8_t>& svg, const std::string& base_path,
              std::vector<uint8_t>& pdf, std::string& error);
