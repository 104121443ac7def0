// Wine's registry files (system.reg, user.reg of a prefix) read from their text form into a map of
// keys and values. Pure parsing: no file access, no knowledge of prefixes or of this tool's keys.
// Threads: any (pure functions).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct WineRegistryData {
    uint32_t type = 0;         // REG_SZ 1, REG_EXPAND_SZ 2, REG_BINARY 3, REG_DWORD 4, ...; 0 when malformed
    std::vector<uint8_t> data; // as Wine stores it: strings as UTF-16LE with their terminating NUL
};

struct WineRegistryKey {
    // Value names folded with foldRegistryName; the default value has the empty name.
    std::unordered_map<std::u16string, WineRegistryData> values;
};

// Keys by their path relative to the file's root (components joined by single backslashes,
// folded with foldRegistryName). Every ancestor of a key written in the file is present too.
using WineRegistry = std::unordered_map<std::u16string, WineRegistryKey>;

// Parses the text of a registry file. False when it does not start with Wine's header line
// "WINE REGISTRY Version 2"; `out` is then empty. A malformed line is skipped as Wine skips it.
bool parseWineRegistry(std::string_view text, WineRegistry* out);

// Reads the one key at `path` (backslash-separated, any case) without building the whole map: much
// cheaper on a large system.reg. False when the text is not a Wine registry or has no such key.
bool readWineKey(std::string_view text, std::u16string_view path, WineRegistryKey* out);

// Registry names compare without regard to case; ASCII letters are folded to lower case.
std::u16string foldRegistryName(std::u16string_view name);

// The key at `path` (backslash-separated, any case), or null.
const WineRegistryKey* findWineKey(const WineRegistry& registry, std::u16string_view path);

// Decodes one escaped string as Wine writes it (\\ \" \] \a \b \e \f \n \r \t \v, \xNNNN with one to
// four hex digits, \NNN octal) from `text` up to the unescaped `end` character. Bytes above 0x7F,
// which Wine never writes but an edited file may hold, are read as UTF-8. Returns the number of
// characters consumed including `end`, or 0 when `end` never comes.
size_t parseWineString(std::string_view text, char end, std::u16string* out);
