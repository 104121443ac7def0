// Naming a beatmap set's files: the checked set id, the package name built from the list record,
// and the file names derived from it. Touches no file.
// Threads: any (pure functions).
#pragma once

#include <cstdint>
#include <string>

// The package file's ending, and the ending of the name a transfer writes to until the package
// has been checked (not ".osz", so neither the game nor the skip check takes a partial file).
extern const char packageFileSuffix[];   // ".osz"
extern const char temporaryFileSuffix[]; // ".part", added after ".osz"
// A temporary file this old has no live transfer behind it: a transfer writes at least once per
// stall limit (60 s) or is stopped, in this copy of the tool or in another one.
constexpr int64_t stalePartSeconds = 600;

// Takes only a plain decimal number from 1 to 2147483647 (digits only, no sign, no spaces, no
// leading zero), because the text names files and must name each set in exactly one way.
bool parseSetId(const std::string& text, int32_t* setId);

// `text` without the bytes a file name cannot hold: \ / | : * ? " < > and full stops, and every
// control byte (0 to 31). Bytes of 128 and above are kept, so multibyte characters survive.
std::string removeForbiddenChars(const std::string& text);

// "<setIdText> <artist - title with the forbidden bytes removed>", cut at a UTF-8 character
// boundary so that the longest file name made from it (package and temporary endings added)
// fits inside `folder` (the Songs folder). Never cut shorter than `setIdText`, which keeps two
// sets' names apart: in a folder too deep for that the name does not fit and cannot be made.
std::string makePackageName(const std::string& folder, const std::string& setIdText,
                            const std::string& artist, const std::string& title);
