// The system calls behind the profile and the spooler, as one service group, and the file
// handling both build on: whole writes, temporary files renamed into place beside the real
// target of a link, their removal on a fatal signal or after a killed run.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct FileServices {
    int (*open)(const char* path, int flags, int mode);
    ssize_t (*read)(int fd, void* bytes, size_t count);
    ssize_t (*write)(int fd, const void* bytes, size_t count);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*mkstemp)(char* name_template);
    int (*flock)(int fd, int operation);
    int (*unlink)(const char* path);
};

const FileServices& DefaultFiles();
const FileServices& Files();

// Thin wrappers; each answers as the system call does (-1 and errno on failure).
int FileOpen(const char* path, int flags, int mode = 0);
ssize_t FileRead(int fd, void* bytes, size_t count);
ssize_t FileWrite(int fd, const void* bytes, size_t count);
int FileSync(int fd);
int FileClose(int fd);
int FileRename(const char* from, const char* to);
int FileMakeTemp(char* name_template);
int FileLock(int fd, int operation);
int FileUnlink(const char* path);

// Writes every byte, through interruptions and short writes; false with errno on failure.
bool WriteAll(int fd, const void* bytes, size_t count);
// Reads to the end of the file or past `limit` bytes; false with errno on a read error. `cut`
// tells whether the limit stopped it.
bool ReadAll(int fd, std::string& out, size_t limit, bool* cut);

// Where writing `path` really goes. Symbolic links are followed to their final target, so that
// the target is replaced and the link stays. `straight` is set when the path must be written in
// place: a device, FIFO or socket, or a descriptor link of the process (/dev/stdout).
struct WriteTarget {
    std::string path;
    bool straight = false;
    bool exists = false;
    bool directory = false;
};
WriteTarget ResolveWriteTarget(const std::string& path);

// A new file beside `target` (same folder, hidden name carrying this process's id) that becomes
// `target` at Commit: a reader sees the old file or the whole new one. Until then a SIGINT,
// SIGTERM or SIGHUP that ends the process removes it; one left by a killed process is removed by
// the next run that makes a temporary file in that folder.
class TempFile {
  public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // false with errno when no file could be made.
    bool Create(const std::string& target, unsigned mode);
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    // Flushes to disk, closes and renames over the target; on failure the file is removed.
    bool Commit();
    // Closes and removes the file.
    void Discard();

  private:
    int fd_ = -1;
    int slot_ = -1;
    std::string name_;
    std::string target_;
};

// Writes `bytes` as the whole new contents of `path`: through a temporary file renamed into place
// (beside a link's target), or straight into a device, FIFO or descriptor. false with errno on
// failure, when nothing has replaced the old file.
bool ReplaceFile(const std::string& path, const std::string& bytes);

// Removes this driver's temporary files in `folder` whose process no longer runs. Once per folder
// and process; TempFile::Create calls it.
void RemoveStaleTemps(const std::string& folder);

// Number of temporary files this process has made and not yet committed or removed.
uint32_t LiveTempFiles();

// Test seam: makes file call number `nth` (1-based, counted from the seam's creation) fail with
// `error`, and with `persistent` every call after it too.
class FileFaults {
  public:
    FileFaults(uint32_t nth, int error, bool persistent = false);
    ~FileFaults();
    FileFaults(const FileFaults&) = delete;
    FileFaults& operator=(const FileFaults&) = delete;
    uint32_t calls() const;  // calls seen so far
    bool failed() const;     // at least one call was made to fail
};
