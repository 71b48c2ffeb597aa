#include "host/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "host/files.h"
#include "host/host.h"

namespace {

// One write(2) per this many bytes at most: a raster row arrives in many small pieces.
constexpr size_t kBufferBytes = 256 * 1024;
// Full buffers waiting for the job's writer thread; the caller waits beyond that.
constexpr size_t kMaxQueued = 4;
constexpr size_t kMaxStem = 64;

// A job's bytes are gathered on the caller's thread and written out, in order, by a writer thread
// of the job's own, so that the driver's work and the system's copying overlap. A failed write
// fails the writes after it and the close.
struct Job {
    int fd = -1;
    TempFile temp;  // unused when the destination is written straight through
    bool straight = false;
    std::string dest;
    std::vector<uint8_t> buffer;
    std::atomic<bool> failed{false};

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> queued;  // full buffers, oldest first
    std::vector<std::vector<uint8_t>> spare;
    bool stop = false;
    std::thread writer;

    ~Job() { StopWriter(); }

    bool WriteOut(const uint8_t* p, size_t n) { return WriteAll(fd, p, n); }
    void WriterLoop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || !queued.empty(); });
            if (queued.empty()) return;
            std::vector<uint8_t> full = std::move(queued.front());
            queued.pop_front();
            lock.unlock();
            if (!failed && !WriteOut(full.data(), full.size())) failed = true;
            full.clear();
            lock.lock();
            spare.push_back(std::move(full));
            changed.notify_all();
        }
    }
    void StartWriter() {
        buffer.reserve(kBufferBytes);
        writer = std::thread([this] { WriterLoop(); });
    }
    // Hands the gathered bytes to the writer, waiting while it is kMaxQueued buffers behind.
    void Flush() {
        if (buffer.empty()) return;
        if (failed || !writer.joinable()) {
            buffer.clear();
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return queued.size() < kMaxQueued || failed; });
        queued.push_back(std::move(buffer));
        if (!spare.empty()) {
            buffer = std::move(spare.back());
            spare.pop_back();
        } else {
            buffer = std::vector<uint8_t>();
            buffer.reserve(kBufferBytes);
        }
        changed.notify_all();
    }
    // Waits until everything handed over is written (or dropped, once a write failed).
    void StopWriter() {
        if (!writer.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        writer.join();
    }
    // Closes the file; removes the temporary file unless it was renamed into place.
    void Discard() {
        failed = true;  // nothing more is written
        StopWriter();
        if (straight && fd >= 0) FileClose(fd);
        temp.Discard();
        fd = -1;
    }
};

// Open jobs live here; whatever is left at process exit is discarded, so an unclosed job leaves
// no file behind.
struct Registry {
    std::map<uint16_t, std::unique_ptr<Job>> jobs;
    std::set<uint16_t> cancelled;
    uint16_t next = 1;
    ~Registry() {
        for (auto& [handle, job] : jobs) job->Discard();
    }
};

Registry& Jobs() {
    static Registry registry;
    return registry;
}

Job* Find(uint16_t handle) {
    auto& jobs = Jobs().jobs;
    auto it = jobs.find(handle);
    return it == jobs.end() ? nullptr : it->second.get();
}

std::string Stem(const char* port) {
    std::string stem = port ? port : "";
    if (!stem.empty() && stem.back() == ':') stem.pop_back();
    if (stem.size() > kMaxStem) stem.resize(kMaxStem);
    for (char& c : stem) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_';
        if (!plain) c = '_';
    }
    return stem.empty() ? "stampqrx" : stem;
}

mode_t NewFileMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

uint16_t NewHandle() {
    Registry& r = Jobs();
    for (uint32_t tries = 0; tries < 0x10000; ++tries) {
        uint16_t h = r.next++;
        if (r.next == 0) r.next = 1;
        if (h != 0 && !r.jobs.count(h)) return h;
    }
    return 0;
}

std::map<uint16_t, std::string>& Destinations() {
    static std::map<uint16_t, std::string> destinations;
    return destinations;
}

uint16_t Open(const char* port, const char* document, uint16_t hdc) {
    auto chosen = Destinations().find(hdc);
    std::string dest = chosen != Destinations().end() ? chosen->second : SpoolDestination(port);
    if (dest.empty() || dest.back() == '/') return 0;
    // Through a link the job replaces the link's target, in the target's folder; the link stays.
    WriteTarget target = ResolveWriteTarget(dest);
    if (target.path.empty() || target.directory) return 0;
    auto job = std::make_unique<Job>();
    job->dest = target.path;
    if (target.straight) {
        // A device or pipe (/dev/stdout, a printer port) is written straight through: it cannot be
        // replaced by a rename.
        job->straight = true;
        do {
            job->fd = FileOpen(target.path.c_str(), O_WRONLY | O_CLOEXEC);
        } while (job->fd < 0 && errno == EINTR);
        // Standard output redirected to a file: go on where the shell left it.
        struct stat st {};
        if (job->fd >= 0 && ::fstat(job->fd, &st) == 0 && S_ISREG(st.st_mode))
            ::lseek(job->fd, 0, SEEK_END);
    } else {
        struct stat st {};
        mode_t mode = ::stat(target.path.c_str(), &st) == 0 ? st.st_mode & 07777 : NewFileMode();
        if (job->temp.Create(target.path, mode)) job->fd = job->temp.fd();
    }
    if (job->fd < 0) return 0;
    uint16_t handle = NewHandle();
    if (handle == 0) {
        job->Discard();
        return 0;
    }
    job->StartWriter();
    Jobs().jobs[handle] = std::move(job);
    return handle;
}

int16_t StartPage(uint16_t job) {
    return Find(job) ? 1 : SP_ERROR;
}
int16_t EndPage(uint16_t job) {
    return Find(job) ? 1 : SP_ERROR;
}

int16_t Write(uint16_t handle, const void* bytes, uint16_t count) {
    Job* job = Find(handle);
    if (!job || (count && !bytes)) return SP_ERROR;
    if (job->failed) return SP_ERROR;
    auto* p = static_cast<const uint8_t*>(bytes);
    size_t n = count;
    while (n > 0) {
        const size_t room = kBufferBytes - job->buffer.size();
        const size_t take = n < room ? n : room;
        job->buffer.insert(job->buffer.end(), p, p + take);
        p += take;
        n -= take;
        if (job->buffer.size() == kBufferBytes) job->Flush();
    }
    if (job->failed) return SP_ERROR;
    return int16_t(count > 0x7FFF ? 0x7FFF : count);
}

int16_t Close(uint16_t handle) {
    Job* job = Find(handle);
    if (!job) return SP_ERROR;
    job->Flush();
    job->StopWriter();
    bool ok = !job->failed;
    if (!job->straight) {
        // The job appears whole or not at all.
        ok = ok && job->temp.Commit();
    } else {
        if (FileClose(job->fd) != 0 && errno != EINTR) ok = false;
        job->fd = -1;
    }
    job->Discard();
    Jobs().jobs.erase(handle);
    return ok ? 1 : SP_ERROR;
}

int16_t Delete(uint16_t handle, uint16_t flags) {
    Job* job = Find(handle);
    if (!job) return SP_ERROR;
    job->Discard();
    Jobs().jobs.erase(handle);
    return 1;
}

int16_t Abort(uint16_t hdc, int16_t reserved) {
    return Jobs().cancelled.count(hdc) ? 0 : 1;
}

const SpoolServices kDefault{Open, StartPage, Write, EndPage, Close, Delete, Abort};

}  // namespace

const SpoolServices& DefaultSpool() {
    return kDefault;
}
const SpoolServices& Spool() {
    return Host().spool ? *Host().spool : kDefault;
}

uint16_t OpenJob(const char* port, const char* document, uint16_t hdc) {
    return Spool().open_job(port, document, hdc);
}
int16_t StartSpoolPage(uint16_t job) {
    return Spool().start_page(job);
}
int16_t WriteSpool(uint16_t job, const void* bytes, uint16_t count) {
    return Spool().write(job, bytes, count);
}
int16_t EndSpoolPage(uint16_t job) {
    return Spool().end_page(job);
}
int16_t CloseJob(uint16_t job) {
    return Spool().close_job(job);
}
int16_t DeleteJob(uint16_t job, uint16_t flags) {
    return Spool().delete_job(job, flags);
}
int16_t QueryAbort(uint16_t hdc, int16_t reserved) {
    return Spool().query_abort(hdc, reserved);
}

namespace {
std::map<std::string, std::string>& Connections() {
    static std::map<std::string, std::string> connections;
    return connections;
}
}  // namespace

void ConnectPort(const char* port, const char* path) {
    std::string key = port ? port : "";
    if (path && *path)
        Connections()[key] = path;
    else
        Connections().erase(key);
}

std::string SpoolDestination(const char* port) {
    auto connected = Connections().find(port ? port : "");
    if (connected != Connections().end()) return connected->second;
    if (port && std::strchr(port, '/')) return port;
    const char* folder = std::getenv("STAMPQRX_SPOOL");
    std::string dir = folder && *folder ? folder : ".";
    if (dir.back() != '/') dir += '/';
    return dir + Stem(port) + ".prn";
}

void SetJobDestination(uint16_t hdc, const char* path) {
    if (path && *path)
        Destinations()[hdc] = path;
    else
        Destinations().erase(hdc);
}

void SetJobCancelled(uint16_t hdc, bool cancelled) {
    if (cancelled)
        Jobs().cancelled.insert(hdc);
    else
        Jobs().cancelled.erase(hdc);
}

uint32_t SpoolOpenJobs() {
    return uint32_t(Jobs().jobs.size());
}
