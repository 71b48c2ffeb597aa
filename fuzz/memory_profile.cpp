/*
 * Answers the host's profile calls from a list of sections in memory. The constructor parses the
 * text into that list and installs a table of three functions through a HostOverride; from then on
 * reads and writes act on the list until the destructor takes the override away. The list is
 * global to the process, so only one MemoryProfile may live at a time: a second would clear the
 * first one's sections. Names compare without regard to case, and the first match wins.
 */
#include "fuzz/memory_profile.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Keys keep the order of the text, and duplicates are kept as well, though a lookup reaches only
// the first.
struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};
std::vector<Section> g_sections;

bool Same(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

std::string Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

// The pointer goes into the vector, so adding or erasing a section invalidates it.
Section* Find(const char* name) {
    for (Section& s : g_sections)
        if (Same(s.name, name)) return &s;
    return nullptr;
}

// Truncates to size - 1 characters and returns the count without the NUL.
int16_t CopyOut(const std::string& v, char* out, int16_t size) {
    if (!out || size <= 0) return 0;
    size_t n = std::min(v.size(), size_t(size - 1));
    // Stops at an embedded NUL, so that the count returned equals the length a caller measures.
    n = std::min(n, std::strlen(v.c_str()));
    std::memcpy(out, v.data(), n);
    out[n] = 0;
    return int16_t(n);
}

// Writes each name with its NUL, then one more NUL to end the list. The names a and bc give 5, not
// counting that last NUL. If the buffer is too small the list is cut and still ends in two NULs:
// with size 5, three bytes are copied and 3 is returned.
int16_t CopyList(const std::vector<std::string>& names, char* out, int16_t size) {
    if (!out || size <= 0) return 0;
    std::string list;
    for (const std::string& n : names) list += std::string(n.c_str()) + '\0';
    if (list.size() + 1 <= size_t(size)) {
        std::memcpy(out, list.data(), list.size());
        out[list.size()] = 0;
        return int16_t(list.size());
    }
    if (size < 2) return out[0] = 0, 0;
    std::memcpy(out, list.data(), size_t(size) - 2);
    out[size - 2] = out[size - 1] = 0;
    return int16_t(size - 2);
}

// A null section lists the section names, and a null key lists the keys of the section. A missing
// key or section yields the default, with null taken as empty.
int16_t GetString(const char* section, const char* key, const char* def, char* out, int16_t size) {
    std::string fallback = def ? def : "";
    if (!section) {
        std::vector<std::string> names;
        for (const Section& s : g_sections) names.push_back(s.name);
        return CopyList(names, out, size);
    }
    Section* s = Find(section);
    if (!key) {
        if (!s) return CopyOut(fallback, out, size);
        std::vector<std::string> names;
        for (const auto& [k, v] : s->keys) names.push_back(k);
        return CopyList(names, out, size);
    }
    if (s)
        for (const auto& [k, v] : s->keys)
            if (Same(k, key)) return CopyOut(v, out, size);
    return CopyOut(fallback, out, size);
}

int16_t GetInt(const char* section, const char* key, int16_t def) {
    char text[64];
    if (!section || !key) return def;
    // The control character as default marks a missing key. A key that is present but not numeric
    // gives 0 instead of def.
    if (GetString(section, key, "\x01", text, sizeof text) == 1 && text[0] == 1) return def;
    long v = std::strtol(text, nullptr, 10);
    // Clamped instead of wrapped: 40000 reads as 32767.
    return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// Returns 0 for names or values whose characters would break the line format of a profile. A null
// key removes the section, a null value removes the key.
int16_t Write(const char* section, const char* key, const char* value) {
    if (!section || std::strpbrk(section, "]\r\n")) return 0;
    if (key && std::strpbrk(key, "=\r\n")) return 0;
    if (key && value && std::strpbrk(value, "\r\n")) return 0;
    Section* s = Find(section);
    if (!key) {
        // Removes every section of that name, so a duplicate does not surface in its place.
        std::erase_if(g_sections, [&](const Section& x) { return Same(x.name, section); });
        return 1;
    }
    if (!s) {
        // Deleting from a section that does not exist succeeds without creating it.
        if (!value) return 1;
        g_sections.push_back(Section{section, {}});
        s = &g_sections.back();
    }
    for (auto it = s->keys.begin(); it != s->keys.end(); ++it)
        if (Same(it->first, key)) {
            if (value)
                it->second = value;
            else
                s->keys.erase(it);
            // Returning at once matters after the erase, which leaves the iterator invalid.
            return 1;
        }
    if (value) s->keys.emplace_back(key, value);
    return 1;
}

// Static because the override keeps only its address.
const ProfileServices kServices{GetString, GetInt, Write};

}  // namespace

MemoryProfile::MemoryProfile(std::string_view text) {
    g_sections.clear();
    // No section seen yet, so keys before the first heading are dropped. An index stays valid
    // while the vector grows.
    size_t current = SIZE_MAX;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string line = Trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.size() >= 2 && line[0] == '[') {
            size_t close = line.find(']');
            // A heading without its bracket is skipped, and the keys after it go to the section
            // before.
            if (close == std::string::npos) continue;
            g_sections.push_back(Section{Trim(std::string_view(line).substr(1, close - 1)), {}});
            current = g_sections.size() - 1;
            continue;
        }
        size_t eq = line.find('=');
        if (current == SIZE_MAX || eq == std::string::npos || eq == 0) continue;
        g_sections[current].keys.emplace_back(Trim(std::string_view(line).substr(0, eq)),
                                              Trim(std::string_view(line).substr(eq + 1)));
    }
    HostTable t;
    t.profile = &kServices;
    override_ = new HostOverride(t);
}

MemoryProfile::~MemoryProfile() {
    // The override goes first, so that no profile call is answered from the emptied list.
    delete override_;
    g_sections.clear();
}
