// A throw-away Wine prefix for tests: registry files written by the test, dosdevices drive links,
// and WINEPREFIX pointing at it, so that no test ever reads the machine's own prefix.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <random>
#include <string>

namespace fs = std::filesystem;

// Sets an environment variable on every build (putenv keeps the string, so it is kept here).
inline void setTestEnvironment(const std::string& name, const std::string& value) {
    static std::list<std::string> kept;
    kept.push_back(name + "=" + value);
    putenv(&kept.back()[0]);
}

// The Linux build reads the registry of a Wine prefix; the Windows build reads its own registry,
// which these tests must not touch.
inline bool registryIsWinePrefix() {
    return fs::path::preferred_separator == '/';
}

inline fs::path makeTempFolder(const char* stem) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path folder =
        fs::temp_directory_path() / (std::string(stem) + std::to_string(random()) + "-" +
                                     std::to_string(ticks) + "-" + std::to_string(counter++));
    fs::create_directories(folder);
    return fs::canonical(folder);
}

inline void writeTextFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class TempWinePrefix {
  public:
    TempWinePrefix() : root_(makeTempFolder("vantor-prefix-")) {
        fs::create_directories(root_ / "drive_c");
        fs::create_directories(root_ / "dosdevices");
        mapDrive('c', "../drive_c");
    }
    ~TempWinePrefix() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    TempWinePrefix(const TempWinePrefix&) = delete;
    TempWinePrefix& operator=(const TempWinePrefix&) = delete;

    const fs::path& root() const { return root_; }
    std::string path() const { return root_.u8string(); }

    // The registry files; the header line is added here.
    void writeSystem(const std::string& body) const {
        writeTextFile(root_ / "system.reg", "WINE REGISTRY Version 2\n;; All keys relative to "
                                            "REGISTRY\\\\Machine\n\n#arch=win64\n\n" +
                                                body);
    }
    void writeUser(const std::string& body) const {
        writeTextFile(root_ / "user.reg", "WINE REGISTRY Version 2\n;; All keys relative to "
                                          "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n" +
                                              body);
    }
    void copyRegistryFrom(const fs::path& folder) const {
        fs::copy_file(folder / "system.reg", root_ / "system.reg", fs::copy_options::overwrite_existing);
        fs::copy_file(folder / "user.reg", root_ / "user.reg", fs::copy_options::overwrite_existing);
    }
    void mapDrive(char letter, const fs::path& target) const {
        fs::create_directory_symlink(target, root_ / "dosdevices" / (std::string(1, letter) + ":"));
    }
    // Makes a folder below the prefix (UTF-8 relative path) and returns its full path.
    fs::path makeFolder(const std::string& relative) const {
        const fs::path folder = root_ / fs::u8path(relative);
        fs::create_directories(folder);
        return folder;
    }
    void use() const { setTestEnvironment("WINEPREFIX", path()); }

  private:
    fs::path root_;
};
