// What the commands are given: a file, or standard input for "-", read whole into memory with a
// bound, and the kind of design it holds.
#pragma once
#include <cstddef>
#include <string>

// Designs and jobs larger than this are refused rather than read.
constexpr size_t kMaxInputBytes = size_t(512) << 20;

// Reads `path` ("-": standard input) into `bytes`. False with a one-line reason that keeps the
// system's ("cannot read x.prn: No such file or directory").
bool ReadInput(const std::string& path, std::string& bytes, std::string& error,
               size_t limit = kMaxInputBytes);

// The name of `path` in messages: "standard input" for "-".
std::string InputName(const std::string& path);

enum class DesignKind { kNone, kPdf, kSvg, kPng, kJpeg };
// The kind of design the bytes hold, from their first bytes (an SVG from its first element).
DesignKind SniffDesign(const std::string& bytes);
