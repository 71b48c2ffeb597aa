// The emulated host platform sits behind one table of service groups. The driver calls the thin
// wrappers of each group (GlobalAlloc, GetProfileString, OpenJob, ...); a test host replaces a
// group with one that wraps the real service to count, observe or fail calls. A null group means
// the built-in service.
#pragma once

struct MemoryServices;
struct ProfileServices;
struct EnvironmentServices;
struct SpoolServices;
struct UserServices;
struct SystemServices;
struct RenderServices;
struct DialogServices;
struct FileServices;

struct HostTable {
    const MemoryServices* memory = nullptr;
    const ProfileServices* profile = nullptr;
    const EnvironmentServices* environment = nullptr;
    const SpoolServices* spool = nullptr;
    const UserServices* user = nullptr;
    const SystemServices* system = nullptr;
    const RenderServices* render = nullptr;
    const DialogServices* dialog = nullptr;
    const FileServices* files = nullptr;  // the system calls of the profile and the spooler
};

// The installed table. Install groups once at start-up; tests swap them through HostOverride.
HostTable& Host();

// Replaces some groups of the table for the life of the object and restores them afterwards.
class HostOverride {
  public:
    explicit HostOverride(const HostTable& replacement);
    ~HostOverride();
    HostOverride(const HostOverride&) = delete;
    HostOverride& operator=(const HostOverride&) = delete;

  private:
    HostTable saved_;
};
