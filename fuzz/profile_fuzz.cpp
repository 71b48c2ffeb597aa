// The host's profile reader and writer over an arbitrary file: every section and key it lists can
// be read, a write reads back as written, and a rewrite changes nothing else that was readable.
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/profile.h"

namespace {

std::string g_path;

void RemoveDir() {
    std::string dir = g_path.substr(0, g_path.rfind('/'));
    unlink(g_path.c_str());
    rmdir(dir.c_str());
}

void Setup() {
    if (!g_path.empty()) return;
    // In memory where the system has it: every input is written and rewritten.
    char shm[] = "/dev/shm/stampqrx-fuzz-XXXXXX";
    char tmp[] = "/tmp/stampqrx-fuzz-XXXXXX";
    char* dir = mkdtemp(shm);
    if (!dir) dir = mkdtemp(tmp);
    if (!dir) abort();
    g_path = std::string(dir) + "/win.ini";
    setenv("STAMPQRX_WININI", g_path.c_str(), 1);
    atexit(RemoveDir);
}

std::vector<std::string> Split(const char* list) {
    std::vector<std::string> names;
    for (const char* p = list; *p; p += std::strlen(p) + 1) names.push_back(p);
    return names;
}

// A name as the profile compares it: without the blanks around it.
std::string Bare(std::string name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
    return name;
}

bool SameName(const std::string& a, const std::string& b) {
    return strcasecmp(Bare(a).c_str(), Bare(b).c_str()) == 0;
}

std::string Value(const std::string& section, const std::string& key) {
    char buf[1024];
    GetProfileString(section.c_str(), key.c_str(), "\x01missing", buf, sizeof buf);
    return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f) abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // Read everything, from one reading of the file.
    std::optional<ProfileTransaction> reading(std::in_place);
    static char list[32767];
    GetProfileString(nullptr, nullptr, "", list, sizeof list);
    std::vector<std::string> sections = Split(list);
    std::vector<std::pair<std::string, std::string>> seen;  // section + key, value
    for (size_t i = 0; i < sections.size() && i < 64; ++i) {
        GetProfileString(sections[i].c_str(), nullptr, "", list, sizeof list);
        for (const std::string& key : Split(list)) {
            std::string v = Value(sections[i], key);
            GetProfileInt(sections[i].c_str(), key.c_str(), 7);
            seen.emplace_back(sections[i] + '\n' + key, v);
        }
    }

    reading.reset();

    // One transaction: a new key, a changed key, a removed section.
    const std::string target = sections.empty() ? "Fuzz" : sections[0];
    const bool remove = sections.size() > 1 && !SameName(sections.back(), target);
    {
        ProfileTransaction t;
        // A listed name that cannot be written back (one holding CR) is refused, not forged.
        if (!WriteProfileString(target.c_str(), "FuzzKey", "written value")) return 0;
        if (remove) WriteProfileString(sections.back().c_str(), nullptr, nullptr);
        if (!t.Commit()) return 0;  // a file the profile does not rewrite (too large)
    }
    if (Value(target, "FuzzKey") != "written value") abort();
    // Whatever else was readable reads the same, unless it was in the removed section.
    for (const auto& [where, v] : seen) {
        size_t nl = where.find('\n');
        std::string section = where.substr(0, nl), key = where.substr(nl + 1);
        if (remove && SameName(section, sections.back())) continue;
        if (SameName(section, target) && SameName(key, "FuzzKey")) continue;
        if (Value(section, key) != v) abort();
    }
    return 0;
}
