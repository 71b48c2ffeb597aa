#include "app/profile_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/profile.h"

void WithProfileLock(const std::function<void()>& work) {
    std::string path = ProfilePath() + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        while (flock(fd, LOCK_EX) < 0 && errno == EINTR) {
        }
    struct Release {
        int fd;
        ~Release() {
            if (fd >= 0) close(fd);  // also releases the lock
        }
    } release{fd};
    work();
}
