/*
 * Checks reading and writing of a profile, a text file of sections and key=value lines. The
 * fixture points STAMPQRX_WININI at a file in a fresh temporary folder, which is how the profile
 * calls find it without being given a path. Tests compare both the returned values and the exact
 * bytes of the file, since a write may change only the lines it concerns.
 */
#include "host/profile.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace {

class ProfileFile : public ::testing::Test {
  protected:
    std::string Get(const char* section, const char* key, const char* def = "",
                    int16_t size = 256) {
        // The '#' filling shows up if the call fails to end its text. The length check below fits
        // single values only: a key list has NULs inside, so its length goes past the first one.
        std::vector<char> buf(size > 0 ? size_t(size) : 1, '#');
        int16_t n = GetProfileString(section, key, def, buf.data(), size);
        EXPECT_EQ(size_t(n), std::string(buf.data()).size());
        return buf.data();
    }
    std::string Bytes() { return ReadFileBytes(ini_); }
    std::vector<std::string> DirEntries() {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.path().c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    // Declaration order matters: the path is built from the folder and the variable is set from
    // the path. In reverse, the variable is restored before the folder goes.
    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    ScopedEnv env_{"STAMPQRX_WININI", ini_.c_str()};
};

TEST_F(ProfileFile, WritesAndReadsBackIgnoringCase) {
    EXPECT_EQ(Get("Quarrix Stamp,LPT1", "RasterPower", "dflt"), "dflt");
    EXPECT_FALSE(FileExists(ini_));  // reading creates nothing
    ASSERT_EQ(WriteProfileString("Quarrix Stamp,LPT1", "RasterPower", "70"), 1);
    ASSERT_EQ(WriteProfileString("Quarrix Stamp,LPT1", "JobType", "2"), 1);
    ASSERT_EQ(WriteProfileString("Other", "Key", "v"), 1);
    EXPECT_EQ(Get("quarrix stamp,lpt1", "rasterpower"), "70");
    EXPECT_EQ(GetProfileInt("QUARRIX STAMP,LPT1", "JOBTYPE", 9), 2);
    // Replacing finds the entry despite the different case and changes only the value, so the file
    // keeps the spelling first written. A new section is set off by a blank line.
    ASSERT_EQ(WriteProfileString("quarrix STAMP,lpt1", "RASTERPOWER", "80"), 1);
    EXPECT_EQ(Bytes(), "[Quarrix Stamp,LPT1]\nRasterPower=80\nJobType=2\n\n[Other]\nKey=v\n");
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"win.ini"});  // no temporary file is left
}

TEST_F(ProfileFile, IntegersOfTheHost) {
    WriteFileBytes(ini_,
                   "[s]\na=42\nb=-7\nc=abc\nd=12abc\ne=\nf=  +5  \ng=70000\nh=65636\n"
                   "i=-65536\nj=99999999999999999999\nk=32767\nl=-32768\nm=32768\n");
    const struct {
        const char* key;
        int16_t expected;
    } cases[] = {{"a", 42},
                 {"b", -7},
                 {"c", 0},
                 {"d", 12},
                 {"e", 0},
                 {"f", 5},
                 // Past 16 bits a number stays out of range instead of wrapping into it.
                 {"g", 32767},
                 {"h", 32767},
                 {"i", -32768},
                 {"j", 32767},
                 {"k", 32767},
                 {"l", -32768},
                 {"m", 32767},
                 {"missing", 25}};
    // The default of 25 is only for the missing key; an empty value or one without leading digits
    // gives 0. Wrapped to 16 bits, 65636 would read as 100 and -65536 as 0, which would pass for
    // valid settings.
    for (const auto& c : cases) EXPECT_EQ(GetProfileInt("s", c.key, 25), c.expected) << c.key;
    EXPECT_EQ(GetProfileInt("no such section", "a", -3), -3);
}

TEST_F(ProfileFile, KeyListingAndTruncation) {
    WriteFileBytes(ini_, "[s]\nalpha=1\n; comment=no\nbeta=22\nnot a key\ngamma=333\n");
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    // Each name takes its length plus a NUL: 6 + 5 + 6 = 17. The closing NUL is the 18th byte and
    // is not counted. The comment line and the line without '=' are not listed.
    EXPECT_EQ(GetProfileString("s", nullptr, "", buf, sizeof buf), 17);
    EXPECT_EQ(std::string(buf, 18), std::string("alpha\0beta\0gamma\0\0", 18));

    std::memset(buf, '#', sizeof buf);
    // Of 9 bytes the last two are kept for the NULs, so 7 remain: "alpha", its NUL and "b". The
    // '#' checked after them proves that nothing is written past the size.
    EXPECT_EQ(GetProfileString("s", nullptr, "", buf, 9), 7);  // cut: ends with two NULs
    EXPECT_EQ(std::string(buf, 10), std::string("alpha\0b\0\0#", 10));

    EXPECT_EQ(GetProfileString("missing", nullptr, "", buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(Get("s", "gamma", "", 3), "33");
    EXPECT_EQ(Get("s", "missing", "defaultvalue", 5), "defa");
    EXPECT_EQ(GetProfileString("s", "gamma", "", buf, 0), 0);
    EXPECT_EQ(GetProfileString("s", "gamma", "", buf, 1), 0);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(ProfileFile, DeletesKeysAndWholeSections) {
    WriteFileBytes(ini_, "[a]\nx=1\ny=2\n[b]\nz=3\n[A]\nw=4\n");
    // A null value deletes the key's line; a null key, as used below, deletes the section.
    ASSERT_EQ(WriteProfileString("a", "X", nullptr), 1);
    EXPECT_EQ(Bytes(), "[a]\ny=2\n[b]\nz=3\n[A]\nw=4\n");
    ASSERT_EQ(WriteProfileString("A", nullptr, nullptr), 1);  // every section of the name goes
    EXPECT_EQ(Bytes(), "[b]\nz=3\n");
    EXPECT_EQ(Get("a", "w", "gone"), "gone");

    TempDir other;
    ScopedEnv env("STAMPQRX_WININI", other.file("win.ini").c_str());
    EXPECT_EQ(WriteProfileString("none", "k", nullptr), 1);
    EXPECT_EQ(WriteProfileString("none", nullptr, nullptr), 1);
    EXPECT_FALSE(FileExists(other.file("win.ini")));  // nothing to change, nothing written
}

TEST_F(ProfileFile, NamesAndValuesCannotForgeOtherLines) {
    const std::string original = "[victim]\nkey=safe\n";
    WriteFileBytes(ini_, original);
    // Written as they stand, these would change how the file is read. A line break starts a new
    // line, ']' closes a section name early, '=' ends a key early, and a leading '[' or ';' makes
    // the line a header or a comment. The first row would add a second [victim] header with
    // key=evil below it.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"a]\n[victim", "key", "evil"},
        {"a]b", "k", "v"},
        {"a\rb", "k", "v"},
        {"a\nb", "k", "v"},
        {"victim", "key=x", "v"},
        {"victim", "k\n[victim]\nkey", "v"},
        {"victim", "[victim]", "v"},
        {"victim", "; key", "v"},
        {"victim", "key", "v\nkey=evil"},
        {"victim", "key", "v\r[x]"},
        {"victim", "  ", "v"},
        {"", "k", "v"},
        {nullptr, "k", "v"},
        {"victim]", nullptr, nullptr},
    };
    // Bytes are compared after each refusal, so a partly done write cannot hide behind a later
    // row.
    for (const auto& r : refused) {
        EXPECT_EQ(WriteProfileString(r.section, r.key, r.value), 0) << (r.key ? r.key : "(null)");
        EXPECT_EQ(Bytes(), original);
    }
    // A ']' or '=' inside a value is plain text.
    ASSERT_EQ(WriteProfileString("victim", "other", "a]=b[c]"), 1);
    EXPECT_EQ(Get("victim", "other"), "a]=b[c]");
    EXPECT_EQ(Get("victim", "key"), "safe");
}

TEST_F(ProfileFile, MalformedFileReadsAndOnlyTheWrittenLineChanges) {
    std::string longline(200000, 'q');
    // The length is given because the text contains a NUL, where a plain C string would stop: 2
    // bytes, the NUL, 7 letters and 1 byte make 11.
    std::string binary("\x01\xff\0garbage\x80", 11);
    // Head and tail are kept apart so that the expected file can be rebuilt below around the one
    // line that changes, k=first.
    const std::string head =
        "stray line before any section\r\n[Dup]\r\nk=first\r\n" + binary + "\r\n";
    const std::string tail = "=nokey\r\n[" + longline + "]\r\n" + longline + "=" + longline +
                             "\r\n[dup]\r\nk=second\r\nonly=here\r\n[last]\r\nend=1";
    WriteFileBytes(ini_, head + tail);

    EXPECT_EQ(Get("dup", "k"), "first");  // the first of duplicate sections is the one used
    // Keys of a later duplicate section stay out of reach even when the first section lacks them.
    EXPECT_EQ(Get("dup", "only", "hidden"), "hidden");
    EXPECT_EQ(Get("last", "end"), "1");
    EXPECT_EQ(GetProfileInt(longline.c_str(), longline.c_str(), 5), 0);
    EXPECT_EQ(Get(longline.c_str(), longline.c_str(), "", 8), std::string(7, 'q'));

    // The write goes to the same section that a read uses, the first one, and leaves k=second
    // alone.
    ASSERT_EQ(WriteProfileString("DUP", "k", "changed"), 1);
    EXPECT_EQ(Bytes(),
              "stray line before any section\r\n[Dup]\r\nk=changed\r\n" + binary + "\r\n" + tail);
    // Added lines take the file's own \r\n endings.
    ASSERT_EQ(WriteProfileString("last", "new", "2"), 1);  // the missing final newline is supplied
    EXPECT_TRUE(Bytes().ends_with("\r\n[last]\r\nend=1\r\nnew=2\r\n"));
    ASSERT_EQ(WriteProfileString("fresh", "a", "b"), 1);
    EXPECT_TRUE(Bytes().ends_with("new=2\r\n\r\n[fresh]\r\na=b\r\n"));
}

TEST_F(ProfileFile, FileIsFoundAsTheConventionsSay) {
    TempDir home;
    {
        // The inner settings hide the fixture's until the block ends. With no explicit path,
        // XDG_CONFIG_HOME is the base.
        ScopedEnv ini("STAMPQRX_WININI", nullptr);
        ScopedEnv xdg("XDG_CONFIG_HOME", home.file("cfg").c_str());
        EXPECT_EQ(ProfilePath(), home.file("cfg") + "/stampqrx/win.ini");
        ASSERT_EQ(WriteProfileString("s", "k", "xdg"), 1);  // folders are made as needed
        EXPECT_EQ(ReadFileBytes(home.file("cfg/stampqrx/win.ini")), "[s]\nk=xdg\n");
    }
    {
        ScopedEnv ini("STAMPQRX_WININI", "");
        // Without XDG_CONFIG_HOME the path falls back to .config under HOME.
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        ScopedEnv h("HOME", home.path().c_str());
        EXPECT_EQ(ProfilePath(), home.path() + "/.config/stampqrx/win.ini");
        ASSERT_EQ(WriteProfileString("s", "k", "home"), 1);
        EXPECT_EQ(Get("s", "k"), "home");
    }
}

TEST_F(ProfileFile, UnusableFileIsNeverReplaced) {
    ScopedEnv env("STAMPQRX_WININI", dir_.path().c_str());  // a folder, not a file
    EXPECT_EQ(Get("s", "k", "d"), "d");
    // The write reports failure instead of putting a new file where the folder stands; reading
    // just gave the default.
    EXPECT_EQ(WriteProfileString("s", "k", "v"), 0);
    // This differs from the default locations above, where missing folders are created.
    ScopedEnv env2("STAMPQRX_WININI", dir_.file("missing/win.ini").c_str());
    EXPECT_EQ(WriteProfileString("s", "k", "v"), 0);  // an explicit path's folder is not made
}

}  // namespace
