// Reads one page of a design in a child process, so that a reader that cannot be interrupted
// (a pathological SVG arc, a picture that decodes for minutes) still stops when the print is
// cancelled or runs out of time: the child is killed.
#pragma once
#include <functional>
#include <string>

#include "document/design.h"
#include "document/document.h"

enum class PageLoad { kLoaded, kFailed, kCancelled };

// Polls `cancelled` (may be empty) every few milliseconds while the child reads.
PageLoad LoadPageApart(Document& doc, int index, const DocumentOptions& options, DesignPage& page,
                       std::string& error, const std::function<bool()>& cancelled);

// The page as bytes and back: what the child hands the parent.
std::string SerializePage(const DesignPage& page);
bool DeserializePage(const std::string& bytes, DesignPage& page);
