// How long a file name may be: the platform's limit on one name, and on Windows also the whole
// path, which must stay within MAX_PATH for the wide file APIs without the long-path prefix and
// for the game itself.
// Threads: any (pure functions).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Length in bytes of the longest prefix of `name` that ends on a UTF-8 character boundary and,
// with `suffix` appended, is a name that fits inside `folder` (UTF-8). 0 when nothing fits.
size_t fileNameCutPoint(const std::string& folder, std::string_view name, std::string_view suffix);
