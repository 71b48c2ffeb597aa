/*
 * Runs a callback inside one ProfileTransaction and commits after it returns.
 */
#include "app/profile_lock.h"

#include "host/profile.h"

void WithProfileLock(const std::function<void()>& work) {
    ProfileTransaction transaction;
    work();
    transaction.Commit();
}
