// A profile held in memory for the fuzz targets: the same answers as the host's file profile
// for what the driver asks, without touching a disk.
#pragma once
#include <string_view>

#include "host/host.h"
#include "host/profile.h"

// Installs itself for its life, holding the sections read from `text` ("[section]" lines and
// "key=value" lines).
class MemoryProfile {
  public:
    explicit MemoryProfile(std::string_view text);
    ~MemoryProfile();
    MemoryProfile(const MemoryProfile&) = delete;
    MemoryProfile& operator=(const MemoryProfile&) = delete;

  private:
    HostOverride* override_ = nullptr;
};
