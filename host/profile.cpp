#include "host/profile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host.h"

namespace {

// A larger file (or one that is not a regular file) is read as far as this and never rewritten, so
// that a stray path cannot stall the driver or be truncated by it.
constexpr size_t kMaxFileBytes = 64u << 20;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

struct Line {
    enum Kind { kOther, kSection, kKey };
    std::string text;  // without its line ending
    std::string eol;   // "\n", "\r\n", or empty on a last line without one
    Kind kind = kOther;
    std::string name;   // section name or key, trimmed
    std::string value;  // trimmed, up to a NUL byte
};

void Classify(Line& line, bool in_section) {
    line.kind = Line::kOther;
    std::string t = Trim(line.text);
    if (!t.empty() && t[0] == '[') {
        size_t close = t.find(']');
        if (close != std::string::npos) {
            line.kind = Line::kSection;
            line.name = Trim(t.substr(1, close - 1));
        }
        return;
    }
    if (!in_section || t.empty() || t[0] == ';') return;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return;
    std::string key = Trim(t.substr(0, eq));
    if (key.empty()) return;
    line.kind = Line::kKey;
    line.name = key;
    std::string v = Trim(t.substr(eq + 1));
    size_t nul = v.find('\0');
    line.value = nul == std::string::npos ? v : v.substr(0, nul);
}

struct File {
    std::vector<Line> lines;
    bool writable = true;  // false when the file could not be read whole
    std::string original;
};

std::string HomeDir() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir ? pw->pw_dir : "";
    return "";
}

bool ExplicitPath() {
    const char* p = std::getenv("STAMPQRX_WININI");
    return p && *p;
}

File Load(const std::string& path) {
    File f;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        f.writable = errno == ENOENT;
        return f;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) f.writable = false;
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            f.writable = false;
            break;
        }
        if (n == 0) break;
        bytes.append(buf, size_t(n));
        if (bytes.size() > kMaxFileBytes) {
            f.writable = false;
            break;
        }
    }
    close(fd);
    f.original = bytes;
    size_t pos = 0;
    bool in_section = false;
    while (pos < bytes.size()) {
        size_t nl = bytes.find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            line.text = bytes.substr(pos);
            pos = bytes.size();
        } else {
            line.text = bytes.substr(pos, nl - pos);
            line.eol = "\n";
            pos = nl + 1;
            if (!line.text.empty() && line.text.back() == '\r') {
                line.text.pop_back();
                line.eol = "\r\n";
            }
        }
        Classify(line, in_section);
        if (line.kind == Line::kSection) in_section = true;
        f.lines.push_back(std::move(line));
    }
    return f;
}

std::string Serialize(const File& f) {
    std::string out;
    for (const Line& l : f.lines) out += l.text + l.eol;
    return out;
}

std::string DefaultEol(const File& f) {
    for (const Line& l : f.lines)
        if (!l.eol.empty()) return l.eol;
    return "\n";
}

// Index of the first section of this name, or -1.
long FindSection(const File& f, const std::string& name) {
    for (size_t i = 0; i < f.lines.size(); ++i)
        if (f.lines[i].kind == Line::kSection && SameName(f.lines[i].name, name)) return long(i);
    return -1;
}

// One past the last line of the section whose header is at `header`.
size_t SectionEnd(const File& f, size_t header) {
    size_t i = header + 1;
    while (i < f.lines.size() && f.lines[i].kind != Line::kSection) ++i;
    return i;
}

long FindKey(const File& f, size_t header, const std::string& key) {
    size_t end = SectionEnd(f, header);
    for (size_t i = header + 1; i < end; ++i)
        if (f.lines[i].kind == Line::kKey && SameName(f.lines[i].name, key)) return long(i);
    return -1;
}

bool MakeParents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Replaces the file by a temporary one renamed over it, so that a reader sees the old or the new
// contents and never a part.
bool Store(const std::string& path, const std::string& bytes) {
    if (!ExplicitPath() && !MakeParents(path)) return false;
    std::string tmp = path + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    mode_t mode = 0644;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    bool ok = fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) unlink(name.data());
    return ok;
}

bool HasAny(const char* s, const char* set) {
    return std::strpbrk(s, set) != nullptr;
}

int16_t CopyOut(const std::string& s, char* out, int16_t size) {
    if (!out || size <= 0) return 0;
    size_t n = s.size() < size_t(size - 1) ? s.size() : size_t(size - 1);
    size_t nul = s.find('\0');
    if (nul != std::string::npos && nul < n) n = nul;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
    return int16_t(n);
}

// Names NUL-separated with a final extra NUL; cut with two NULs when the buffer is too small.
int16_t CopyList(const std::vector<std::string>& names, char* out, int16_t size) {
    if (!out || size <= 0) return 0;
    std::string list;
    for (const std::string& n : names) {
        size_t nul = n.find('\0');
        list += nul == std::string::npos ? n : n.substr(0, nul);
        list += '\0';
    }
    size_t room = size_t(size);
    if (list.size() + 1 <= room) {
        std::memcpy(out, list.data(), list.size());
        out[list.size()] = '\0';
        return int16_t(list.size());
    }
    if (room < 2) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, list.data(), room - 2);
    out[room - 2] = '\0';
    out[room - 1] = '\0';
    return int16_t(room - 2);
}

int16_t DefaultGetString(const char* section, const char* key, const char* def, char* out,
                         int16_t size) {
    if (!out || size <= 0) return 0;
    std::string fallback = def ? def : "";
    File f = Load(ProfilePath());
    if (!section) {
        std::vector<std::string> names;
        for (const Line& l : f.lines)
            if (l.kind == Line::kSection) names.push_back(l.name);
        return CopyList(names, out, size);
    }
    long header = FindSection(f, Trim(section));
    if (!key) {
        if (header < 0) return CopyOut(fallback, out, size);
        std::vector<std::string> names;
        size_t end = SectionEnd(f, size_t(header));
        for (size_t i = size_t(header) + 1; i < end; ++i)
            if (f.lines[i].kind == Line::kKey) names.push_back(f.lines[i].name);
        return CopyList(names, out, size);
    }
    long at = header < 0 ? -1 : FindKey(f, size_t(header), Trim(key));
    return CopyOut(at < 0 ? fallback : f.lines[size_t(at)].value, out, size);
}

int16_t ParseInt(const std::string& v) {
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
    uint32_t acc = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
        acc = (acc * 10 + uint32_t(v[i] - '0')) & 0xFFFF;
    if (negative) acc = (0x10000 - acc) & 0xFFFF;
    return int16_t(uint16_t(acc));
}

int16_t DefaultGetInt(const char* section, const char* key, int16_t def) {
    if (!section || !key) return def;
    File f = Load(ProfilePath());
    long header = FindSection(f, Trim(section));
    long at = header < 0 ? -1 : FindKey(f, size_t(header), Trim(key));
    if (at < 0) return def;
    return ParseInt(f.lines[size_t(at)].value);
}

bool ValidSection(const char* s) {
    return !HasAny(s, "]\r\n") && !Trim(s).empty();
}

bool ValidKey(const char* k) {
    std::string t = Trim(k);
    return !HasAny(k, "=\r\n") && !t.empty() && t[0] != '[' && t[0] != ';';
}

int16_t DefaultWrite(const char* section, const char* key, const char* value) {
    if (!section || !ValidSection(section)) return 0;
    if (key && !ValidKey(key)) return 0;
    if (key && value && HasAny(value, "\r\n")) return 0;
    const std::string path = ProfilePath();
    File f = Load(path);
    if (!f.writable) return 0;
    const std::string name = Trim(section);
    const std::string eol = DefaultEol(f);
    if (!key) {
        // Every section of the name goes, so that no later duplicate comes to light.
        std::vector<Line> kept;
        for (size_t i = 0; i < f.lines.size();) {
            if (f.lines[i].kind == Line::kSection && SameName(f.lines[i].name, name)) {
                i = SectionEnd(f, i);
                continue;
            }
            kept.push_back(f.lines[i++]);
        }
        f.lines = std::move(kept);
    } else {
        const std::string k = Trim(key);
        long header = FindSection(f, name);
        long at = header < 0 ? -1 : FindKey(f, size_t(header), k);
        if (!value) {
            if (at >= 0) f.lines.erase(f.lines.begin() + at);
        } else {
            Line line;
            line.kind = Line::kKey;
            line.value = Trim(value);
            if (at >= 0) {
                // Keep the spelling of the key already there.
                Line& old = f.lines[size_t(at)];
                old.text = old.name + "=" + value;
                old.value = line.value;
            } else {
                line.name = k;
                line.text = k + "=" + value;
                line.eol = eol;
                if (header < 0) {
                    if (!f.lines.empty()) {
                        if (f.lines.back().eol.empty()) f.lines.back().eol = eol;
                        if (!Trim(f.lines.back().text).empty()) {
                            Line blank;
                            blank.eol = eol;
                            f.lines.push_back(blank);
                        }
                    }
                    Line head;
                    head.kind = Line::kSection;
                    head.name = name;
                    head.text = "[" + name + "]";
                    head.eol = eol;
                    f.lines.push_back(head);
                    f.lines.push_back(line);
                } else {
                    size_t end = SectionEnd(f, size_t(header));
                    size_t after = size_t(header);
                    for (size_t i = size_t(header) + 1; i < end; ++i)
                        if (f.lines[i].kind == Line::kKey) after = i;
                    if (f.lines[after].eol.empty()) f.lines[after].eol = eol;
                    f.lines.insert(f.lines.begin() + long(after) + 1, line);
                }
            }
        }
    }
    std::string bytes = Serialize(f);
    if (bytes == f.original) return 1;
    return Store(path, bytes) ? 1 : 0;
}

const ProfileServices kDefault{DefaultGetString, DefaultGetInt, DefaultWrite};

}  // namespace

std::string ProfilePath() {
    if (const char* p = std::getenv("STAMPQRX_WININI"); p && *p) return p;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : HomeDir() + "/.config";
    return base + "/stampqrx/win.ini";
}

const ProfileServices& DefaultProfile() {
    return kDefault;
}
const ProfileServices& Profile() {
    return Host().profile ? *Host().profile : kDefault;
}

int16_t GetProfileString(const char* section, const char* key, const char* def, char* out,
                         int16_t size) {
    return Profile().get_string(section, key, def, out, size);
}
int16_t GetProfileInt(const char* section, const char* key, int16_t def) {
    return Profile().get_int(section, key, def);
}
int16_t WriteProfileString(const char* section, const char* key, const char* value) {
    return Profile().write_string(section, key, value);
}
