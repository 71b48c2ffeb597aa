// The host profile (WIN.INI): sections of key=value lines. Sections and keys compare without regard
// to ASCII case; the first section of a name is the one read and written.
#pragma once
#include <cstdint>
#include <string>

struct ProfileServices {
    // With a null key: the section's keys, each NUL-terminated, and one more NUL after the last.
    int16_t (*get_string)(const char* section, const char* key, const char* def, char* out,
                          int16_t size);
    int16_t (*get_int)(const char* section, const char* key, int16_t def);
    // A null value deletes the key, a null key the whole section. Answers 1 on success, else 0.
    int16_t (*write_string)(const char* section, const char* key, const char* value);
    // Optional: an operation's reads and writes between begin and end see one reading of the
    // profile and reach it in one rewrite when end is told to commit (see ProfileTransaction).
    // end answers 1 when the profile holds the operation's writes (or it had none), else 0.
    void (*begin)() = nullptr;
    int16_t (*end)(bool commit) = nullptr;
    // Optional: 0 when the open operation could not read the profile (an I/O error, not a missing
    // file), so that its settings are not what is stored.
    int16_t (*read_ok)() = nullptr;
};

const ProfileServices& DefaultProfile();
const ProfileServices& Profile();

// Copies the value (or `def` when the key is missing) into out, cut to size - 1 characters, and
// answers the characters copied. A listing that does not fit ends with two NULs and answers size
// - 2.
int16_t GetProfileString(const char* section, const char* key, const char* def, char* out,
                         int16_t size);
// The value as a signed decimal number; one past the 16-bit range reads as the nearest end
// (32767 or -32768), so that a range check sees it as out of range instead of wrapped. Text
// that is no number reads as 0.
int16_t GetProfileInt(const char* section, const char* key, int16_t def);
// Refuses (answers 0, writes nothing) a section name holding ']', CR or LF, a key holding '=', CR
// or LF or starting with '[' or ';', and a value holding CR or LF: none of them could be read back
// as written, and each could forge another line. The file is replaced atomically, under the
// profile's lock; a link to it stays a link and its target is replaced.
int16_t WriteProfileString(const char* section, const char* key, const char* value);

// One operation on the profile. While the outermost transaction lives, the profile is locked
// against every other process's transaction (an advisory lock shared by all commands and the
// server), read once, and every profile call of this process reads and writes that copy; Commit
// replaces the file once, so a kill at any moment leaves the old or the whole new profile. A
// transaction ended without Commit drops its writes. Inner transactions join the outermost one:
// their Commit answers whether everything so far has gone well, and only the outermost writes.
class ProfileTransaction {
  public:
    ProfileTransaction();
    ~ProfileTransaction();
    ProfileTransaction(const ProfileTransaction&) = delete;
    ProfileTransaction& operator=(const ProfileTransaction&) = delete;
    // true when the profile now holds every write of the operation.
    bool Commit();
    // false when the profile exists but could not be read: what the operation read is defaults.
    bool Read() const;

  private:
    const ProfileServices* services_;
    bool ended_ = false;
};

// The file behind the default profile: $STAMPQRX_WININI, else $XDG_CONFIG_HOME/stampqrx/win.ini,
// else ~/.config/stampqrx/win.ini.
std::string ProfilePath();
