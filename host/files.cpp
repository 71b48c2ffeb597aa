/*
 * Replaces a file by filling a temporary one beside it and renaming that over the target, while
 * devices and descriptors are written in place. ReplaceFile resolves links first, then creates,
 * fills and commits a TempFile. The names of live temporaries also sit in a fixed global slot
 * table that the signal handler walks to unlink them, so code that changes a slot blocks those
 * signals meanwhile. Reads, writes, renames and similar calls go through a function table looked
 * up on each call, which lets the fault injector at the end take their place.
 */
#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "host/host.h"

namespace {

// The system's open is variadic and does not fit the table's three-argument pointer, hence this
// wrapper.
int SysOpen(const char* path, int flags, int mode) {
    return ::open(path, flags, mode);
}
int SysFlock(int fd, int operation) {
    return ::flock(fd, operation);
}

// Filled by position: the order must match the members of FileServices.
const FileServices kDefault{SysOpen,  ::read,    ::write,  ::fsync, ::close,
                            ::rename, ::mkstemp, SysFlock, ::unlink};

// Temporary files of this process, for the signal handler: fixed slots, no allocation there.
constexpr int kSlots = 32;
// The handler reads used at an arbitrary moment, hence volatile sig_atomic_t. The name is written
// before used is set.
struct Slot {
    volatile sig_atomic_t used = 0;
    char name[PATH_MAX] = {};
};
Slot g_slots[kSlots];
uint32_t g_live_temps = 0;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[sizeof kCleanupSignals / sizeof kCleanupSignals[0]];
bool g_handlers_installed = false;

// Runs in signal context, so it keeps to async-signal-safe calls and unlinks directly instead of
// going through the service table.
void RemoveTempsOnSignal(int sig) {
    const int saved = errno;
    for (Slot& s : g_slots)
        if (s.used) ::unlink(s.name);
    for (size_t i = 0; i < sizeof kCleanupSignals / sizeof kCleanupSignals[0]; ++i) {
        if (kCleanupSignals[i] != sig) continue;
        // Then as the signal would have ended the process without us.
        sigaction(sig, &g_previous[i], nullptr);
    }
    errno = saved;
    // The signal is blocked while its handler runs, so this one stays pending until the return and
    // then meets the disposition restored above.
    raise(sig);
}

// Only where the process would simply die: a handler of the program's own (the print command's
// Ctrl-C, the terminal dialog) stays in charge, and so does an ignored signal.
void InstallHandlers() {
    // A second pass would store our own handler as the previous one, and the raise in it would
    // then never reach the default action.
    if (g_handlers_installed) return;
    g_handlers_installed = true;
    for (size_t i = 0; i < sizeof kCleanupSignals / sizeof kCleanupSignals[0]; ++i) {
        struct sigaction current {};
        sigaction(kCleanupSignals[i], nullptr, &current);
        g_previous[i] = current;
        // With SA_SIGINFO the handler is in sa_sigaction, so sa_handler alone does not show that
        // the default is in force.
        if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
        struct sigaction action {};
        action.sa_handler = RemoveTempsOnSignal;
        sigemptyset(&action.sa_mask);
        // Blocks all three signals during the handler, so a SIGTERM cannot interrupt the cleanup
        // begun by a SIGINT.
        for (int s : kCleanupSignals) sigaddset(&action.sa_mask, s);
        sigaction(kCleanupSignals[i], &action, nullptr);
    }
    // Past a file-size limit a write fails with EFBIG and is reported, instead of the process
    // dying with its temporary file in place.
    struct sigaction xfsz {};
    sigaction(SIGXFSZ, nullptr, &xfsz);
    if (xfsz.sa_handler == SIG_DFL) {
        xfsz.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &xfsz, nullptr);
    }
}

// Keeps the cleanup signals out while a slot and the file it names change together.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kCleanupSignals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    // Restores the earlier mask instead of unblocking, so signals the caller had already blocked
    // stay blocked.
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

  private:
    sigset_t old_;
};

// "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".", so the result can always be opened
// as a folder.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr const char* kTempMark = ".stampqrx-";

// The process id in a name made by TempFile::Create (".<base>.stampqrx-<pid>-XXXXXX"), or 0.
pid_t TempOwner(const char* name) {
    if (name[0] != '.') return 0;
    const char* mark = nullptr;
    // Takes the last mark, because the base name may contain the mark itself.
    for (const char* p = std::strstr(name, kTempMark); p; p = std::strstr(p + 1, kTempMark))
        mark = p;
    // The mark begins with a dot too, so a match at the very start means an empty base name, which
    // Create does not produce for a file.
    if (!mark || mark == name) return 0;
    const char* p = mark + std::strlen(kTempMark);
    long pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && pid < 1L << 30) pid = pid * 10 + (*p++ - '0');
    // Needs at least one digit, a dash and exactly six more characters: ".a.stampqrx-123-AbCdEf"
    // gives 123, while a five-character tail gives 0.
    if (p == digits || *p != '-' || std::strlen(p + 1) != 6) return 0;
    return pid_t(pid);
}

std::set<std::string>& CleanedFolders() {
    static std::set<std::string> folders;
    return folders;
}

// Resolves the folder and not the path itself: for /dev/fd/1 the folder leads into /proc, whereas
// resolving the whole path would follow the descriptor to the file behind it.
bool UnderProc(const std::string& path) {
    char real[PATH_MAX];
    if (!realpath(FolderOf(path).c_str(), real)) return false;
    return std::strncmp(real, "/proc/", 6) == 0 || std::strcmp(real, "/proc") == 0;
}

}  // namespace

const FileServices& DefaultFiles() {
    return kDefault;
}
const FileServices& Files() {
    return Host().files ? *Host().files : kDefault;
}

int FileOpen(const char* path, int flags, int mode) {
    return Files().open(path, flags, mode);
}
ssize_t FileRead(int fd, void* bytes, size_t count) {
    return Files().read(fd, bytes, count);
}
ssize_t FileWrite(int fd, const void* bytes, size_t count) {
    return Files().write(fd, bytes, count);
}
int FileSync(int fd) {
    return Files().fsync(fd);
}
int FileClose(int fd) {
    return Files().close(fd);
}
int FileRename(const char* from, const char* to) {
    return Files().rename(from, to);
}
int FileMakeTemp(char* name_template) {
    return Files().mkstemp(name_template);
}
int FileLock(int fd, int operation) {
    return Files().flock(fd, operation);
}
int FileUnlink(const char* path) {
    return Files().unlink(path);
}

bool WriteAll(int fd, const void* bytes, size_t count) {
    auto* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        ssize_t n = FileWrite(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A write that accepts nothing sets no errno and could repeat forever, so it is turned
        // into an I/O error.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        count -= size_t(n);
    }
    return true;
}

// Appends to out without clearing it, and what out already holds counts towards the limit. The
// check follows the append, so out may end up to one buffer longer than the limit. With limit 100
// and an empty out, a 100-byte file is not cut; a 101-byte file is.
bool ReadAll(int fd, std::string& out, size_t limit, bool* cut) {
    if (cut) *cut = false;
    char buf[65536];
    for (;;) {
        ssize_t n = FileRead(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, size_t(n));
        if (out.size() > limit) {
            if (cut) *cut = true;
            return true;
        }
    }
}

WriteTarget ResolveWriteTarget(const std::string& path) {
    WriteTarget t;
    std::string p = path;
    // Bounds the number of links followed, so a cycle ends here with an empty path, which
    // ReplaceFile reports as ELOOP.
    for (int hop = 0; hop < 40; ++hop) {
        // A descriptor of this process (/dev/stdout, /dev/fd/N) is not a file to replace.
        if (UnderProc(p)) {
            struct stat st {};
            t.path = p;
            t.straight = true;
            t.exists = ::stat(p.c_str(), &st) == 0;
            t.directory = t.exists && S_ISDIR(st.st_mode);
            return t;
        }
        struct stat st {};
        // Nothing there, or it cannot be examined: the path is still the target, with exists
        // false. A dangling link thus leads to its missing target being created.
        if (::lstat(p.c_str(), &st) != 0) {
            t.path = p;
            return t;
        }
        if (S_ISLNK(st.st_mode)) {
            char link[PATH_MAX];
            // readlink adds no terminator, so one byte is kept free for it.
            ssize_t n = ::readlink(p.c_str(), link, sizeof link - 1);
            if (n <= 0) break;
            link[n] = '\0';
            // A relative link counts from the folder that holds it: /a/b pointing to c becomes
            // /a/c.
            if (link[0] == '/')
                p = link;
            else
                p = FolderOf(p) + "/" + link;
            continue;
        }
        t.path = p;
        t.exists = true;
        t.directory = S_ISDIR(st.st_mode);
        // Neither folder nor regular file, so a device, FIFO or socket: renaming over it would
        // replace the node instead of sending it data.
        t.straight = !t.directory && !S_ISREG(st.st_mode);
        return t;
    }
    t.path.clear();  // a loop of links, or one that cannot be read
    return t;
}

TempFile::~TempFile() {
    Discard();
}

// Drops any file the object still holds before making the new one. The temporary must share the
// target's folder, because rename works only within one file system.
bool TempFile::Create(const std::string& target, unsigned mode) {
    Discard();
    const std::string folder = FolderOf(target);
    RemoveStaleTemps(folder);
    InstallHandlers();
    std::string name =
        folder + "/." + BaseOf(target) + kTempMark + std::to_string(::getpid()) + "-XXXXXX";
    // A slot holds PATH_MAX bytes including the terminator, so this check also keeps the copy
    // below within bounds.
    if (name.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    // With all slots taken, slot stays -1: the file is still made, but the signal handler does not
    // know of it.
    int slot = -1;
    for (int i = 0; i < kSlots && slot < 0; ++i)
        if (!g_slots[i].used) slot = i;
    // Held until the return, so no cleanup signal can arrive between the file's creation and its
    // entry in the slot table.
    SignalsHeld held;
    int fd;
    do {
        // mkstemp overwrites the six X characters in place, so from here name is the real file
        // name.
        fd = FileMakeTemp(name.data());
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    if (slot >= 0) {
        std::memcpy(g_slots[slot].name, name.c_str(), name.size() + 1);
        g_slots[slot].used = 1;
    }
    // mkstemp makes the file private; a job or profile gets the usual permissions.
    ::fchmod(fd, mode_t(mode));
    fd_ = fd;
    slot_ = slot;
    name_ = name;
    target_ = target;
    ++g_live_temps;
    return true;
}

// The order matters: the data is flushed before the rename, so the target's name does not come to
// point at contents not yet written out. A failed flush or close skips the rename and leaves the
// old target untouched.
bool TempFile::Commit() {
    if (fd_ < 0) return false;
    bool ok = true;
    int r;
    do {
        r = FileSync(fd_);
    } while (r != 0 && errno == EINTR);
    if (r != 0) ok = false;
    // The data is on disk: an interrupted close has still closed the file.
    if (FileClose(fd_) != 0 && errno != EINTR) ok = false;
    // Cleared whatever close answered, so that Discard does not close a number that may by then
    // belong to another file.
    fd_ = -1;
    if (ok) {
        SignalsHeld held;
        do {
            r = FileRename(name_.c_str(), target_.c_str());
        } while (r != 0 && errno == EINTR);
        if (r == 0) {
            if (slot_ >= 0) g_slots[slot_].used = 0;
            slot_ = -1;
            // An empty name marks the object as holding no file, so the destructor's Discard will
            // not unlink anything.
            name_.clear();
            --g_live_temps;
            return true;
        }
    }
    // Discard makes calls of its own that may change errno; the caller must see the cause of the
    // failure.
    const int saved = errno;
    Discard();
    errno = saved;
    return false;
}

// May be called repeatedly: the descriptor and the name are each cleared once dealt with. After a
// failed Commit the descriptor is already closed and only the unlink remains.
void TempFile::Discard() {
    if (fd_ >= 0) FileClose(fd_);
    fd_ = -1;
    if (name_.empty()) return;
    SignalsHeld held;
    int r;
    do {
        r = FileUnlink(name_.c_str());
    } while (r != 0 && errno == EINTR);
    if (slot_ >= 0) g_slots[slot_].used = 0;
    slot_ = -1;
    name_.clear();
    --g_live_temps;
}

bool ReplaceFile(const std::string& path, const std::string& bytes) {
    WriteTarget target = ResolveWriteTarget(path);
    if (target.path.empty()) {
        errno = ELOOP;
        return false;
    }
    if (target.directory) {
        errno = EISDIR;
        return false;
    }
    if (target.straight) {
        int fd;
        do {
            // Without O_CREAT or O_TRUNC: the target must exist, and what it holds is kept.
            fd = FileOpen(target.path.c_str(), O_WRONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return false;
        struct stat st {};
        // Reopening a descriptor link such as /dev/stdout redirected to a file can start at offset
        // 0, so this moves to the end to keep earlier output.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::lseek(fd, 0, SEEK_END);
        bool ok = WriteAll(fd, bytes.data(), bytes.size());
        const int saved = errno;
        // A close error counts only when the writing succeeded; otherwise the write's errno is the
        // one returned.
        if (FileClose(fd) != 0 && errno != EINTR && ok) return false;
        errno = saved;
        return ok;
    }
    mode_t mode;
    struct stat st {};
    if (::stat(target.path.c_str(), &st) == 0) {
        // Keeps the permission bits of the file being replaced, including setuid, setgid and
        // sticky.
        mode = st.st_mode & 07777;
    } else {
        // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // a new file 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    TempFile temp;
    if (!temp.Create(target.path, mode)) return false;
    if (!WriteAll(temp.fd(), bytes.data(), bytes.size())) {
        const int saved = errno;
        // Done here and not left to the destructor, which would run after errno is restored and
        // might change it.
        temp.Discard();
        errno = saved;
        return false;
    }
    return temp.Commit();
}

void RemoveStaleTemps(const std::string& folder) {
    // Marked before the folder is opened, so a folder that cannot be read is not tried again.
    // Folders compare as text: "." and its absolute path count as two.
    if (!CleanedFolders().insert(folder).second) return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const pid_t self = ::getpid();
    while (dirent* e = ::readdir(dir)) {
        pid_t owner = TempOwner(e->d_name);
        if (owner <= 0 || owner == self) continue;
        // Signal 0 only probes. Success or EPERM means the process exists; only ESRCH shows that
        // it is gone.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to ask
        std::string path = folder + "/" + e->d_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) FileUnlink(path.c_str());
    }
    ::closedir(dir);
}

uint32_t LiveTempFiles() {
    return g_live_temps;
}

namespace {

// Shared by the Faulty functions and FileFaults. With nth 0 nothing fails and calls are only
// counted.
struct FaultState {
    uint32_t nth = 0;
    int error = 0;
    bool persistent = false;
    uint32_t seen = 0;
    bool failed = false;
    const FileServices* inner = nullptr;
};
FaultState g_fault;

bool ShouldFail() {
    ++g_fault.seen;
    // With nth 3, call 3 alone fails; with persistent set, calls 3, 4, 5 and onwards do.
    bool fail = g_fault.nth != 0 &&
                (g_fault.seen == g_fault.nth || (g_fault.persistent && g_fault.seen > g_fault.nth));
    if (fail) {
        g_fault.failed = true;
        errno = g_fault.error;
    }
    return fail;
}

int FaultyOpen(const char* path, int flags, int mode) {
    return ShouldFail() ? -1 : g_fault.inner->open(path, flags, mode);
}
ssize_t FaultyRead(int fd, void* bytes, size_t count) {
    return ShouldFail() ? -1 : g_fault.inner->read(fd, bytes, count);
}
ssize_t FaultyWrite(int fd, const void* bytes, size_t count) {
    return ShouldFail() ? -1 : g_fault.inner->write(fd, bytes, count);
}
int FaultyFsync(int fd) {
    return ShouldFail() ? -1 : g_fault.inner->fsync(fd);
}
// A failed close still closes, as the system's does.
int FaultyClose(int fd) {
    // Closes first, so a simulated failure leaks no descriptor, and the injected errno is set
    // last.
    int r = g_fault.inner->close(fd);
    return ShouldFail() ? -1 : r;
}
int FaultyRename(const char* from, const char* to) {
    return ShouldFail() ? -1 : g_fault.inner->rename(from, to);
}
int FaultyMkstemp(char* name_template) {
    return ShouldFail() ? -1 : g_fault.inner->mkstemp(name_template);
}
int FaultyFlock(int fd, int operation) {
    return ShouldFail() ? -1 : g_fault.inner->flock(fd, operation);
}
int FaultyUnlink(const char* path) {
    return ShouldFail() ? -1 : g_fault.inner->unlink(path);
}

// Every entry counts towards the same number, whichever call it is. Direct system calls such as
// lstat and fchmod are not counted.
const FileServices kFaulty{FaultyOpen,   FaultyRead,    FaultyWrite, FaultyFsync, FaultyClose,
                           FaultyRename, FaultyMkstemp, FaultyFlock, FaultyUnlink};
HostOverride* g_fault_override = nullptr;

}  // namespace

FileFaults::FileFaults(uint32_t nth, int error, bool persistent) {
    // Files() must be taken before the override goes in; afterwards it would answer kFaulty and
    // each call would recurse into itself.
    g_fault = FaultState{nth, error, persistent, 0, false, &Files()};
    HostTable t;
    t.files = &kFaulty;
    g_fault_override = new HostOverride(t);
}

// Restores the table but leaves g_fault and its counts until the next FileFaults resets them.
FileFaults::~FileFaults() {
    delete g_fault_override;
    g_fault_override = nullptr;
}

uint32_t FileFaults::calls() const {
    return g_fault.seen;
}
bool FileFaults::failed() const {
    return g_fault.failed;
}
