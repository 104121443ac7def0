#include "platform/ca_bundle.h"

#include <map>
#include <mutex>

#include "platform/fs.h"

std::shared_ptr<const std::string> trustedCaBundle(const std::string& extraCaFile) {
    if (extraCaFile.empty()) return nullptr;
    // Made once: reading and joining a few hundred roots for every request would cost more than
    // the request's own handshake.
    static std::mutex madeLock;
    static std::map<std::string, std::shared_ptr<const std::string>> made;
    {
        std::lock_guard<std::mutex> hold(madeLock);
        const auto found = made.find(extraCaFile);
        if (found != made.end()) return found->second;
    }
    std::string extra;
    std::shared_ptr<const std::string> bundle;
    if (readWholeFile(extraCaFile, &extra) && !extra.empty())
        bundle = std::make_shared<const std::string>(systemCaBundlePem() + "\n" + extra);
    std::lock_guard<std::mutex> hold(madeLock);
    return made.emplace(extraCaFile, bundle).first->second;
}
