// A stand-in for the osu!lazer program: started with package paths, it "imports" each one that is
// a zip named "<set id> ...osz" by adding a beatmap file of that set to the store in
// $FAKE_LAZER_DATA and keeping a copy of the package in "<record>.packages/" (as the game keeps
// what it imported, whatever then becomes of the file it was handed), then writes its arguments,
// one a line, to $FAKE_LAZER_RECORD (whole, through a rename, so a test that sees the file sees
// the imports done).
#include "fake_lazer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fake_lazer_store.h"

namespace {

// Paths are UTF-8 on every platform: package names carry artists' and titles' own letters.
std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::u8path(utf8);
}

bool isZip(const std::string& path) {
    std::ifstream file(pathOf(path), std::ios::binary);
    char head[4] = {};
    file.read(head, 4);
    return file.gcount() == 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
}

long setIdOf(const std::string& path) {
    const std::string name = pathOf(path).filename().u8string();
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 9) return 0;
    return std::strtol(name.substr(0, digits).c_str(), nullptr, 10);
}

} // namespace

int runFakeLazer(const std::vector<std::string>& arguments, const std::optional<std::string>& data,
                 const std::optional<std::string>& record) {
    if (!record) return 2;
    std::string lines;
    const std::filesystem::path kept = pathOf(*record + ".packages");
    std::error_code error;
    for (const std::string& path : arguments) {
        lines += path + "\n";
        const long setId = setIdOf(path);
        if (data && setId > 0 && isZip(path)) {
            std::filesystem::create_directories(kept, error);
            std::filesystem::copy_file(pathOf(path), kept / pathOf(path).filename(),
                                       std::filesystem::copy_options::overwrite_existing, error);
            fakelazer::writeStoreFile(pathOf(*data), fakelazer::hashName(7, static_cast<uint64_t>(setId)),
                                      fakelazer::beatmapText(std::to_string(setId), "Imported"));
        }
    }
    const std::filesystem::path temporary = pathOf(*record + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary);
        out << lines;
        if (!out) return 3;
    }
    std::filesystem::rename(temporary, pathOf(*record), error);
    return error ? 4 : 0;
}
