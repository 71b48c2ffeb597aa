// Files of the profile and the spooler: links, devices, temporary files on signals and after
// kills, and the profile read once per operation.
#include "host/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/profile.h"
#include "host/spool.h"
#include "tests/support/test_env.h"

namespace {

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void WriteJob(const std::string& port, const std::string& bytes) {
    uint16_t job = OpenJob(port.c_str(), "doc", 0);
    ASSERT_NE(job, 0);
    StartSpoolPage(job);
    WriteSpool(job, bytes.data(), uint16_t(bytes.size()));
    EndSpoolPage(job);
    ASSERT_EQ(CloseJob(job), 1);
}

// A job or profile written through a link replaces the link's target, in the target's folder,
// and the link stays a link.
TEST(Files, WritesThroughLinksReplaceTheTarget) {
    TempDir links, targets;
    symlink((targets.path() + "/job.prn").c_str(), links.file("abs.prn").c_str());
    // A relative link that names no file yet.
    const std::string relative =
        "../" + std::filesystem::path(targets.path()).filename().string() + "/rel.prn";
    symlink(relative.c_str(), links.file("rel.prn").c_str());
    symlink("abs.prn", links.file("chain.prn").c_str());  // a link to a link
    WriteFileBytes(targets.file("job.prn"), "old job");

    WriteJob(links.file("abs.prn"), "new job");
    EXPECT_TRUE(IsLink(links.file("abs.prn")));
    EXPECT_EQ(ReadFileBytes(targets.file("job.prn")), "new job");
    WriteJob(links.file("chain.prn"), "third");
    EXPECT_TRUE(IsLink(links.file("chain.prn")));
    EXPECT_EQ(ReadFileBytes(targets.file("job.prn")), "third");
    WriteJob(links.file("rel.prn"), "dangling link made real");
    EXPECT_TRUE(IsLink(links.file("rel.prn")));
    EXPECT_EQ(ReadFileBytes(targets.file("rel.prn")), "dangling link made real");

    symlink((targets.path() + "/win.ini").c_str(), links.file("win.ini").c_str());
    ScopedEnv env("STAMPQRX_WININI", links.file("win.ini").c_str());
    ASSERT_EQ(WriteProfileString("s", "k", "v"), 1);
    ASSERT_EQ(WriteProfileString("s", "k2", "v2"), 1);
    EXPECT_TRUE(IsLink(links.file("win.ini")));
    EXPECT_EQ(ReadFileBytes(targets.file("win.ini")), "[s]\nk=v\nk2=v2\n");

    // Nothing but the links in their folder, nothing but the targets in theirs.
    EXPECT_EQ(Entries(links.path()),
              (std::vector<std::string>{"abs.prn", "chain.prn", "rel.prn", "win.ini"}));
    EXPECT_EQ(Entries(targets.path()), (std::vector<std::string>{"job.prn", "rel.prn", "win.ini"}));

    // A loop of links is no destination.
    symlink("loop-b", links.file("loop-a").c_str());
    symlink("loop-a", links.file("loop-b").c_str());
    EXPECT_EQ(OpenJob(links.file("loop-a").c_str(), "doc", 0), 0);
}

// Standard output, a pipe or a FIFO is written in place: there is nothing to rename over.
TEST(Files, DescriptorsAndPipesAreWrittenStraightThrough) {
    TempDir dir;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string link = dir.file("out.prn");
    symlink(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), link.c_str());
    WriteJob(link, "through the pipe");
    close(fds[1]);
    char buf[64] = {};
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 16);
    EXPECT_STREQ(buf, "through the pipe");
    close(fds[0]);
    EXPECT_TRUE(IsLink(link));

    // Standard output redirected to a file, as `-o /dev/stdout > file` does.
    const std::string file = dir.file("redirected.prn");
    WriteFileBytes(file, "");
    int fd = open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const std::string fdlink = dir.file("stdout-like");
    symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), fdlink.c_str());
    WriteJob(fdlink, "job bytes");
    close(fd);
    EXPECT_EQ(ReadFileBytes(file), "job bytes");
    EXPECT_TRUE(IsLink(fdlink));

    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        int in = open(fifo.c_str(), O_RDONLY);
        char got[32] = {};
        ssize_t n = read(in, got, sizeof got - 1);
        _exit(n == 4 && std::strcmp(got, "fifo") == 0 ? 0 : 1);
    }
    WriteJob(fifo, "fifo");
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A FIFO named as the profile neither stalls a read nor is replaced by a write.
    ScopedEnv env("STAMPQRX_WININI", fifo.c_str());
    char value[16];
    EXPECT_EQ(GetProfileString("s", "k", "dflt", value, sizeof value), 4);
    EXPECT_EQ(WriteProfileString("s", "k", "v"), 0);
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// SIGINT, SIGTERM and SIGHUP end a process that is writing a job without leaving its temporary
// file; a file-size limit makes the job fail cleanly instead of killing the process.
TEST(Files, FatalSignalsAndSizeLimitsLeaveNoTemporaryFile) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, 0}) {
        SCOPED_TRACE(sig ? strsignal(sig) : "file-size limit");
        TempDir dir;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (sig == 0) {
                rlimit limit{100000, 100000};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            uint16_t job = OpenJob(dir.file("job.prn").c_str(), "doc", 0);
            std::string many(60000, 'x');
            for (int i = 0; i < 4; ++i) WriteSpool(job, many.data(), uint16_t(many.size()));
            if (sig == 0) _exit(CloseJob(job) == SP_ERROR ? 0 : 1);
            write(ready[1], "r", 1);
            pause();
            _exit(3);
        }
        close(ready[1]);
        char c;
        if (sig != 0) {
            ASSERT_EQ(read(ready[0], &c, 1), 1);
            EXPECT_EQ(Entries(dir.path()).size(), 1u);  // the temporary file exists now
            kill(pid, sig);
        }
        close(ready[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (sig != 0) {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), sig);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        EXPECT_TRUE(Entries(dir.path()).empty());
    }
}

// A temporary file whose process is gone is removed by the next run that writes in its folder;
// one of a live process and any other file stay.
TEST(Files, StaleTemporaryFilesOfDeadProcessesAreRemoved) {
    TempDir dir;
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    const std::string stale = ".job.prn.stampqrx-" + std::to_string(dead) + "-a1B2c3";
    const std::string other_stale = ".win.ini.stampqrx-" + std::to_string(dead) + "-zzzzzz";
    const std::string live = ".job.prn.stampqrx-" + std::to_string(getppid()) + "-a1B2c3";
    const std::vector<std::string> kept = {".job.prn.stampqrx-12x-a1B2c3", ".notours-123-abcdef",
                                           "job.prn.stampqrx-" + std::to_string(dead) + "-abcdef",
                                           live};
    for (const std::string& n : kept) WriteFileBytes(dir.file(n), "keep");
    WriteFileBytes(dir.file(stale), "half a job");
    WriteFileBytes(dir.file(other_stale), "half a profile");
    WriteJob(dir.file("new.prn"), "job");
    std::vector<std::string> expected = kept;
    expected.push_back("new.prn");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(dir.path()), expected);
}

// Counts the profile's openings for reading.
struct OpenCounter {
    static inline int opens = 0;
    static int Open(const char* path, int flags, int mode) {
        if ((flags & O_ACCMODE) == O_RDONLY && !(flags & O_DIRECTORY)) ++opens;
        return DefaultFiles().open(path, flags, mode);
    }
    FileServices services = [] {
        FileServices s = DefaultFiles();
        s.open = Open;
        return s;
    }();
    HostTable table() {
        HostTable t;
        t.files = &services;
        return t;
    }
};

// A transaction reads the file once however many keys it reads and writes, and replaces it once;
// without Commit nothing changes.
TEST(Files, TransactionReadsOnceAndWritesOnce) {
    TempDir dir;
    const std::string ini = dir.file("win.ini");
    ScopedEnv env("STAMPQRX_WININI", ini.c_str());
    std::string big = "[s]\nk=1\n";
    for (int i = 0; i < 5000; ++i) big += "[filler" + std::to_string(i) + "]\nkey=value\n";
    WriteFileBytes(ini, big);
    OpenCounter counter;
    HostOverride o(counter.table());
    OpenCounter::opens = 0;
    {
        ProfileTransaction t;
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(GetProfileInt("s", "k", 0), 1);
            EXPECT_EQ(GetProfileInt(("filler" + std::to_string(i * 20)).c_str(), "key", 7), 0);
            ASSERT_EQ(WriteProfileString("s", ("n" + std::to_string(i)).c_str(), "x"), 1);
        }
        char buf[8];
        GetProfileString("s", "n199", "", buf, sizeof buf);
        EXPECT_STREQ(buf, "x");
        EXPECT_EQ(ReadFileBytes(ini), big);  // nothing reaches the file before Commit
        EXPECT_TRUE(t.Commit());
    }
    EXPECT_EQ(OpenCounter::opens, 1);
    EXPECT_NE(ReadFileBytes(ini).find("n199=x\n"), std::string::npos);

    const std::string committed = ReadFileBytes(ini);
    {
        ProfileTransaction t;
        WriteProfileString("s", "dropped", "1");
        WriteProfileString("s", nullptr, nullptr);
    }
    EXPECT_EQ(ReadFileBytes(ini), committed);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"win.ini"});
}

// While one process holds a transaction, another's waits for it and then sees its writes: no
// update is lost.
TEST(Files, TransactionsOfTwoProcessesDoNotInterleave) {
    TempDir dir;
    const std::string ini = dir.file("win.ini");
    ScopedEnv env("STAMPQRX_WININI", ini.c_str());
    WriteFileBytes(ini, "[s]\nlist=a\n");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ProfileTransaction t;
        char list[64];
        GetProfileString("s", "list", "", list, sizeof list);
        write(ready[1], "r", 1);
        usleep(200000);
        WriteProfileString("s", "list", (std::string(list) + ",child").c_str());
        _exit(t.Commit() ? 0 : 1);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    {
        ProfileTransaction t;
        char list[64];
        GetProfileString("s", "list", "", list, sizeof list);
        WriteProfileString("s", "list", (std::string(list) + ",parent").c_str());
        EXPECT_TRUE(t.Commit());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFileBytes(ini), "[s]\nlist=a,child,parent\n");
    close(ready[0]);
}

}  // namespace
