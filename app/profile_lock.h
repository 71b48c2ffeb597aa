// Serialises writes of the host profile between processes: the printer server's jobs and web
// changes, and the commands that store settings.
#pragma once
#include <functional>

// Runs `work` while holding an exclusive advisory lock that belongs to the profile file (a lock
// file beside it, since the profile itself is replaced on every write). Runs it unlocked when the
// lock file cannot be opened, as the profile's own atomic replacement still keeps it whole.
void WithProfileLock(const std::function<void()>& work);
