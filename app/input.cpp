/*
 * Loads a named file or standard input into memory under a byte limit, and tells the kind of a
 * design from its leading bytes. The reader reports failures as text and hands back no partial
 * data, while the sniffer works on bytes already in memory and touches no file. PDF, PNG and JPEG
 * are settled by fixed signatures; SVG needs a short walk over the XML prologue.
 */
#include "app/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::string InputName(const std::string& path) {
    return path == "-" ? "standard input" : path;
}

bool ReadInput(const std::string& path, std::string& bytes, std::string& error, size_t limit) {
    const bool stdin_input = path == "-";
    const std::string name = InputName(path);
    // Non-blocking, so that a FIFO cannot hold the open; only regular files are read.
    int fd = stdin_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // A directory can be opened for reading and would fail only at the first read. This test also
    // covers standard input redirected from a directory.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "cannot read " + name + ": " + std::strerror(EISDIR);
        // Standard input belongs to the process, so this function leaves it open on every path.
        if (!stdin_input) close(fd);
        return false;
    }
    // Standard input is exempt, which keeps pipes usable there.
    if (!stdin_input && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device or FIFO may never end (/dev/zero).
        error = "cannot read " + name + ": not a regular file";
        close(fd);
        return false;
    }
    bytes.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal interrupted the call before any data arrived, so the read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + name + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        // Tested before appending, so bytes never grows past the limit; an input of exactly limit
        // bytes is accepted.
        if (bytes.size() + size_t(n) > limit) {
            error = "cannot read " + name + ": larger than " + std::to_string(limit >> 20) + " MiB";
            ok = false;
            break;
        }
        bytes.append(buffer, size_t(n));
    }
    if (!stdin_input) close(fd);
    // A failed read must not leave the part read so far looking like a whole input.
    if (!ok) bytes.clear();
    return ok;
}

DesignKind SniffDesign(const std::string& bytes) {
    // The size test comes first, so memcmp never reads past a short input.
    auto starts = [&](const char* magic, size_t n) {
        return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
    };
    if (starts("%PDF", 4)) return DesignKind::kPdf;
    if (starts("\x89PNG\r\n\x1a\n", 8)) return DesignKind::kPng;
    if (starts("\xff\xd8\xff", 3)) return DesignKind::kJpeg;
    // SVG: XML text whose first element is <svg>, perhaps after a BOM, a declaration, comments and
    // a doctype.
    size_t at = starts("\xef\xbb\xbf", 3) ? 3 : 0;
    // The prologue walk stops at 64 KiB; an <svg that starts later is not recognised.
    const size_t end = std::min(bytes.size(), size_t(1) << 16);
    while (at < end) {
        while (at < end && std::strchr(" \t\r\n", bytes[at])) ++at;
        if (at >= end || bytes[at] != '<') return DesignKind::kNone;
        // The character after the name is checked too, so an element such as <svgfoo> is not taken
        // for SVG.
        if (bytes.compare(at, 4, "<svg") == 0 &&
            (at + 4 < bytes.size() && std::strchr(" \t\r\n>/", bytes[at + 4])))
            return DesignKind::kSvg;
        const char* close = nullptr;
        if (bytes.compare(at, 9, "<!DOCTYPE") == 0) {
            // An internal subset may hold '>' of its own.
            size_t bracket = bytes.find_first_of("[>", at);
            if (bracket != std::string::npos && bytes[bracket] == '[') {
                size_t subset_end = bytes.find(']', bracket);
                if (subset_end == std::string::npos) return DesignKind::kNone;
                at = subset_end;
            }
            close = ">";
        } else if (bytes.compare(at, 2, "<?") == 0) {
            close = "?>";
        } else if (bytes.compare(at, 4, "<!--") == 0) {
            // Tested before the plain "<!" case, because a comment may hold '>' and ends only at
            // "-->".
            close = "-->";
        } else if (bytes.compare(at, 2, "<!") == 0) {
            close = ">";
        } else {
            return DesignKind::kNone;  // another first element
        }
        size_t found = bytes.find(close, at + 2);
        if (found == std::string::npos) return DesignKind::kNone;
        at = found + std::strlen(close);
    }
    return DesignKind::kNone;
}
