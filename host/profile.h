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
};

const ProfileServices& DefaultProfile();
const ProfileServices& Profile();

// Copies the value (or `def` when the key is missing) into out, cut to size - 1 characters, and
// answers the characters copied. A listing that does not fit ends with two NULs and answers size
// - 2.
int16_t GetProfileString(const char* section, const char* key, const char* def, char* out,
                         int16_t size);
// The value as a signed decimal number taken modulo 2^16; text that is no number reads as 0.
int16_t GetProfileInt(const char* section, const char* key, int16_t def);
// Refuses (answers 0, writes nothing) a section name holding ']', CR or LF, a key holding '=', CR
// or LF or starting with '[' or ';', and a value holding CR or LF: none of them could be read back
// as written, and each could forge another line. The file is replaced atomically.
int16_t WriteProfileString(const char* section, const char* key, const char* value);

// The file behind the default profile: $STAMPQRX_WININI, else $XDG_CONFIG_HOME/stampqrx/win.ini,
// else ~/.config/stampqrx/win.ini.
std::string ProfilePath();
