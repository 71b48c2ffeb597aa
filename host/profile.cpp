#include "host/profile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/files.h"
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
    // First header line of each section, by lower-case name; rebuilt after lines move.
    std::unordered_map<std::string, size_t> index;
    bool indexed = false;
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

void Parse(File& f, const std::string& bytes) {
    f.original = bytes;
    f.lines.clear();
    f.indexed = false;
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
}

// Reads the file; `failed` is set when it exists and could not be read (not for a missing one).
File Load(const std::string& path, bool* failed) {
    File f;
    if (failed) *failed = false;
    int fd;
    do {
        // Non-blocking, so that a FIFO named as the profile cannot stall the driver.
        fd = FileOpen(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        f.writable = errno == ENOENT;
        if (failed) *failed = !f.writable;
        return f;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) f.writable = false;
    std::string bytes;
    bool cut = false;
    if (!ReadAll(fd, bytes, kMaxFileBytes, &cut)) {
        f.writable = false;
        if (failed && errno != EAGAIN) *failed = true;
    }
    if (cut) f.writable = false;
    FileClose(fd);
    Parse(f, bytes);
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

std::string LowerName(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = Lower(c);
    return out;
}

// Index of the first section of this name, or -1.
long FindSection(File& f, const std::string& name) {
    if (!f.indexed) {
        f.index.clear();
        for (size_t i = 0; i < f.lines.size(); ++i)
            if (f.lines[i].kind == Line::kSection) f.index.emplace(LowerName(f.lines[i].name), i);
        f.indexed = true;
    }
    auto it = f.index.find(LowerName(name));
    return it == f.index.end() ? -1 : long(it->second);
}

// Lines from `from` on moved by `delta` (a line was inserted or erased before them).
void ShiftIndex(File& f, size_t from, long delta) {
    if (!f.indexed) return;
    for (auto& [name, at] : f.index)
        if (at >= from) at = size_t(long(at) + delta);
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

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Replaces the file by a temporary one renamed over it, so that a reader sees the old or the new
// contents and never a part. Through a link, the link's target is replaced in its own folder.
bool Store(const std::string& path, const std::string& bytes) {
    if (!ExplicitPath() && !MakeParents(path)) return false;
    WriteTarget target = ResolveWriteTarget(path);
    if (target.path.empty() || target.directory || target.straight) return false;
    mode_t mode = 0644;
    struct stat st {};
    if (stat(target.path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    TempFile temp;
    if (!temp.Create(target.path, mode)) return false;
    if (!WriteAll(temp.fd(), bytes.data(), bytes.size())) return false;
    return temp.Commit();
}

// What identifies one version of the file, for the cache of the last reading.
struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime = 0, ctime = 0;  // nanoseconds
    bool operator==(const Identity&) const = default;
};

int64_t Nanos(const timespec& t) {
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Identity IdentityOf(const std::string& path) {
    Identity id;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return id;
    id = Identity{true, st.st_dev, st.st_ino, st.st_size, Nanos(st.st_mtim), Nanos(st.st_ctim)};
    return id;
}

int64_t NowNanos() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return Nanos(t);
}

// The last reading of the profile, reused while the file is the same version. A file changed
// shortly before it was read could change again within the clock's granularity without its time
// stamps showing it, so such a reading is used once and then read again.
struct Cache {
    std::string path;
    Identity id;
    bool trusted = false;
    File file;
};
Cache g_cache;
constexpr int64_t kRacyNanos = 1000000000;

const File& Current(const std::string& path) {
    const int64_t now = NowNanos();
    Identity id = IdentityOf(path);
    if (g_cache.trusted && g_cache.path == path && g_cache.id == id) return g_cache.file;
    g_cache.file = Load(path, nullptr);
    g_cache.path = path;
    g_cache.id = id;
    g_cache.trusted = id.exists && now - id.mtime > kRacyNanos && now - id.ctime > kRacyNanos &&
                      g_cache.file.writable;
    return g_cache.file;
}

// The open transaction of the default profile.
struct Batch {
    int depth = 0;
    bool ok = true;    // false once a step failed: the profile cannot be read or locked
    bool read = true;  // false when the file exists and could not be read
    int lock_fd = -1;
    std::string path;
    File file;
};
Batch g_batch;

// The lock is taken on the folder of the file's real target: it exists whenever the profile can
// be written, every link to one profile reaches it, and it leaves no file of its own behind. Empty
// for a path that can never be rewritten.
std::string LockPath(const std::string& path) {
    WriteTarget target = ResolveWriteTarget(path);
    if (target.path.empty() || target.directory || target.straight) return "";
    return FolderOf(target.path);
}

void Unlock() {
    if (g_batch.lock_fd >= 0) {
        FileLock(g_batch.lock_fd, LOCK_UN);
        FileClose(g_batch.lock_fd);
    }
    g_batch.lock_fd = -1;
}

void BeginBatch() {
    if (g_batch.depth++ > 0) return;
    g_batch.ok = true;
    g_batch.read = true;
    g_batch.path = ProfilePath();
    if (!ExplicitPath()) MakeParents(g_batch.path);
    const std::string lock = LockPath(g_batch.path);
    int fd = -1;
    errno = ENOENT;
    while (!lock.empty()) {
        fd = FileOpen(lock.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd >= 0 || errno != EINTR) break;
    }
    if (fd >= 0) {
        int r;
        do {
            r = FileLock(fd, LOCK_EX);
        } while (r != 0 && errno == EINTR);
        g_batch.lock_fd = fd;
        if (r != 0) g_batch.ok = false;
    } else if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
        // Without a folder, nothing can be stored anyway: reads go on.
        g_batch.ok = false;
    }
    // A temporary file of a process killed while it wrote the profile goes now.
    if (!lock.empty()) RemoveStaleTemps(lock);
    bool failed = false;
    g_batch.file = Load(g_batch.path, &failed);
    if (failed) g_batch.ok = g_batch.read = false;
}

int16_t EndBatch(bool commit) {
    if (g_batch.depth <= 0) return 0;
    if (--g_batch.depth > 0) return g_batch.ok ? 1 : 0;
    bool ok = g_batch.ok;
    if (commit && ok) {
        std::string bytes = Serialize(g_batch.file);
        if (bytes != g_batch.file.original) {
            ok = g_batch.file.writable && Store(g_batch.path, bytes);
            if (ok) {
                // Our own writing, known exactly: the next reads need not parse it again.
                g_cache.path = g_batch.path;
                g_cache.id = IdentityOf(g_batch.path);
                g_cache.trusted = g_cache.id.exists;
                g_cache.file = std::move(g_batch.file);
                g_cache.file.original = std::move(bytes);
            }
        }
    }
    Unlock();
    g_batch.file = File{};
    return commit && ok ? 1 : 0;
}

// The copy that a call reads: the transaction's, else the cached reading.
const File& ReadView() {
    if (g_batch.depth > 0) return g_batch.file;
    return Current(ProfilePath());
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
    File& f = const_cast<File&>(ReadView());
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
    // Every digit counts: the value saturates instead of wrapping, so that 65636 cannot pass for
    // 100.
    int64_t acc = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
        if (acc <= 32768) acc = acc * 10 + (v[i] - '0');
    if (negative) acc = -acc;
    if (acc > 32767) return 32767;
    if (acc < -32768) return -32768;
    return int16_t(acc);
}

int16_t DefaultGetInt(const char* section, const char* key, int16_t def) {
    if (!section || !key) return def;
    File& f = const_cast<File&>(ReadView());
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
    // A write of its own is a transaction of one write.
    BeginBatch();
    struct Ender {
        bool done = false;
        ~Ender() {
            if (!done) EndBatch(false);
        }
    } ender;
    if (!g_batch.ok || !g_batch.file.writable) return 0;
    File& f = g_batch.file;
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
        f.indexed = false;
    } else {
        const std::string k = Trim(key);
        long header = FindSection(f, name);
        long at = header < 0 ? -1 : FindKey(f, size_t(header), k);
        if (!value) {
            if (at >= 0) {
                f.lines.erase(f.lines.begin() + at);
                ShiftIndex(f, size_t(at), -1);
            }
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
                    if (f.indexed) f.index.emplace(LowerName(name), f.lines.size() - 2);
                } else {
                    size_t end = SectionEnd(f, size_t(header));
                    size_t after = size_t(header);
                    for (size_t i = size_t(header) + 1; i < end; ++i)
                        if (f.lines[i].kind == Line::kKey) after = i;
                    if (f.lines[after].eol.empty()) f.lines[after].eol = eol;
                    f.lines.insert(f.lines.begin() + long(after) + 1, line);
                    ShiftIndex(f, after + 1, 1);
                }
            }
        }
    }
    ender.done = true;
    return EndBatch(true);
}

void DefaultBegin() {
    BeginBatch();
}

int16_t DefaultEnd(bool commit) {
    return EndBatch(commit);
}

int16_t DefaultReadOk() {
    return g_batch.depth == 0 || g_batch.read ? 1 : 0;
}

const ProfileServices kDefault{DefaultGetString, DefaultGetInt, DefaultWrite,
                               DefaultBegin,     DefaultEnd,    DefaultReadOk};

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

ProfileTransaction::ProfileTransaction() : services_(&Profile()) {
    if (services_->begin) services_->begin();
}

ProfileTransaction::~ProfileTransaction() {
    if (!ended_ && services_->end) services_->end(false);
}

bool ProfileTransaction::Read() const {
    return services_->read_ok ? services_->read_ok() != 0 : true;
}

bool ProfileTransaction::Commit() {
    if (ended_) return false;
    ended_ = true;
    return services_->end ? services_->end(true) != 0 : true;
}
