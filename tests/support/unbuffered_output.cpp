// Linked into every test program: standard output goes out unbuffered, so a program that dies
// part-way still shows what it had printed, and one that shows nothing at all never started.
#include <cstdio>

namespace {

const bool outputUnbuffered = std::setvbuf(stdout, nullptr, _IONBF, 0) == 0;

} // namespace
