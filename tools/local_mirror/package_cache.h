// A cache of the local mirror's recent packages, so that retries and parallel fetches of one set build it
// only once. It holds at most about 256 MiB and forgets the oldest first.
// Threads: any; the lock is not held while a package is built.
#pragma once

#include "local_mirror/package_bytes.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class PackageCache {
  public:
    std::shared_ptr<const std::string> get(uint32_t setId, int variant, uint64_t fullBytes) {
        const auto key = std::make_pair(setId, variant);
        {
            std::lock_guard<std::mutex> guard(lock);
            for (const auto& entry : entries)
                if (entry.first == key) return entry.second;
        }
        auto bytes = std::make_shared<const std::string>(mirrorPackageBytes(setId, variant, fullBytes));
        std::lock_guard<std::mutex> guard(lock);
        entries.emplace_back(key, bytes);
        total += bytes->size();
        while (total > capacity && entries.size() > 1) {
            total -= entries.front().second->size();
            entries.pop_front();
        }
        return bytes;
    }

  private:
    static constexpr uint64_t capacity = 256ull * 1024 * 1024;
    std::mutex lock;
    std::deque<std::pair<std::pair<uint32_t, int>, std::shared_ptr<const std::string>>> entries;
    uint64_t total = 0;
};
