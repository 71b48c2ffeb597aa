// Serialises the printer server's own profile operations with every other process's: the jobs'
// processes, the commands that store settings, other servers.
#pragma once
#include <functional>

// Runs `work` as one profile operation: under the profile's lock, read once, and written back
// whole when it is done.
void WithProfileLock(const std::function<void()>& work);
