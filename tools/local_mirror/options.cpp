/*
 * Turns the command line into Options and holds the usage text. parseOptions walks argv once: a
 * "--name=value" argument is split at its first "=", and otherwise the value is the next argument.
 * Numbers are range-checked through parseNumber, and the four options with a syntax of their own
 * go to parseSpecial. The first bad option stops parsing with a message in error. An option given
 * twice keeps its last value, except --package-path, which collects every one. The OAuth id and
 * secret pairing is checked once all arguments are read.
 */
#include "local_mirror/options.h"

#include "local_mirror/package_bytes.h"
#include "local_mirror/package_template.h"

#include <climits>

// Built once, on the first call, as a function-local static with the default ports filled in;
// every later call returns the same string.
const std::string& mirrorUsage() {
    static const std::string usage =
        "usage: vantor-mirror [options]\n"
        "  --https-port N          list endpoint port (default " +
        std::to_string(localMirrorListPort) +
        "; 0 picks a free one)\n"
        "  --http-port N           package endpoint port (default " +
        std::to_string(localMirrorPackagePort) +
        "; 0 picks a free one)\n"
        "  --alt-port N            second package port, a redirect target (default " +
        std::to_string(localMirrorRedirectPort) +
        ")\n"
        "  --https-packages        also serve the packages over HTTPS (port in the ports file)\n"
        "  --https-package-port N  its port (default 0: a free one)\n"
        "  --ports-file FILE       write {\"https\":P,\"http\":P,\"alt_http\":P,\"pid\":N,\"ca_file\":...} "
        "once "
        "listening\n"
        "  --cert-dir DIR          test CA and server certificate, made when missing (default mirror-certs)\n"
        "  --catalogue FILE        load the records from a JSON file instead of generating them\n"
        "  --seed N --sets N       generate N sets from the seed (defaults 1 and 200)\n"
        "  --start-date YYYY-MM-DD first ranking day of a generated catalogue (default 2014-01-01)\n"
        "  --first-id N            first set id of a generated catalogue (default 9990)\n"
        "  --package-kb N          full package size in KiB, 8 or more (default 256); novideo 3/4, mini 1/4\n"
        "  --package-path TEMPLATE also serve packages at this path ({id}, {word}, {nv:TEXT}; repeatable)\n"
        "  --package-redirect      the --package-path shapes answer with a 302 to the storage address\n"
        "  --page-size N           records per list page (default 500)\n"
        "  --list-path PATH        where get_beatmaps and get_user_best live (default /ppy)\n"
        "  --api-key KEY           list calls need k=KEY, else 401\n"
        "  --ignore-since-for-users  a beatmap list by mapper (u=) ignores since, as some mirrors do\n"
        "  --ascii-json            escape non-ASCII and \"/\" in list JSON\n"
        "  --oauth-client-id ID --oauth-client-secret SECRET\n"
        "                          serve POST /oauth/token and the API v2 calls for this client\n"
        "  --token-seconds N       lifetime of an issued token (default 86400)\n"
        "  --faults FILE           fault rules (JSON), read again whenever the file changes\n"
        "  --log FILE              request log, one JSON line per request\n"
        "  --threads N             worker threads per server (default 32)\n"
        "  --send-buffer BYTES     each connection's send buffer (default: the system's); small, the log's\n"
        "                          end times follow what the client has taken rather than what was queued\n"
        "  --packages-per-minute N package requests per client and window, then 429 (default 0: no limit)\n"
        "  --rate-window-seconds S length of a client's window (default 60)\n"
        "  --ban-grace-ms N        asking again this long after a 429 is forgiven, later bans (default "
        "2000)\n"
        "  --ban-seconds S         a ban's length, every package request 418 (default 3600)\n"
        "  --rate-headers STYLE    X-RateLimit (default), X-Ratelimit or x-ratelimit\n"
        "  --no-retry-after        a 429 carries no Retry-After\n"
        "  --no-rate-reset         no X-RateLimit-Reset header either\n"
        "  --missing-percent P     this share of the available sets 404 as packages (default 0)\n"
        "  --missing-seed S        which sets those are (default 1)\n"
        "  --write-missing FILE    write the ids of the missing sets, one a line\n"
        "  --write-catalogue FILE  write the records as the list sends them\n"
        "  --write-players FILE    write the players and their best scores per ruleset (JSON)\n"
        "  --write-package ID WORD FILE  write the package bytes of set ID (full|novideo|mini) and exit\n"
        "  --no-serve              write the requested files and exit\n";
    return usage;
}

namespace {

// The options that take a value of their own kind, beside the plain numbers and paths.
bool parseSpecial(const std::string& name, const std::string& text, Options& options, std::string& error) {
    // Every handled name returns from its own branch, so the final false is reached only for a
    // name this function does not know.
    if (name == "--start-date") {
        if (parseDay(text, options.catalogue.startDay)) return true;
        error = "--start-date: expected YYYY-MM-DD";
        return false;
    }
    if (name == "--package-path") {
        // The template is parsed here only to reject a bad one early; the text is kept and parsed
        // again when the servers are set up.
        PackageTemplate parsed;
        if (!parsePackageTemplate(text, parsed, error)) return false;
        options.packagePaths.push_back(text);
        return true;
    }
    if (name == "--list-path") {
        // A path without a trailing slash, so "<path>/get_beatmaps" is one path.
        std::string path = text;
        // Trailing slashes are trimmed, but never the leading one: "/api//" becomes "/api", and
        // "/" stays "/" and is then stored as "", so the routes become "/get_beatmaps".
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        // A path must start with "/" and contain none of "?", "#", "{" or "}", so "api" or "/a?b"
        // is refused.
        if (path.empty() || path[0] != '/' || path.find_first_of("?#{}") != std::string::npos) {
            error = "--list-path: expected a path such as /api";
            return false;
        }
        options.listPath = path == "/" ? "" : path;
        return true;
    }
    if (name == "--rate-headers") {
        // The three styles are matched exactly, case included; "x-RateLimit" is refused.
        if (text == "X-RateLimit")
            options.rateHeaders = RateHeaderStyle::Canonical;
        else if (text == "X-Ratelimit")
            options.rateHeaders = RateHeaderStyle::Lower;
        else if (text == "x-ratelimit")
            options.rateHeaders = RateHeaderStyle::AllLower;
        else {
            error = "--rate-headers: expected X-RateLimit, X-Ratelimit or x-ratelimit";
            return false;
        }
        return true;
    }
    return false;
}

} // namespace

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    // Starts at 1 to skip the program name; the value lambda and --write-package advance i
    // themselves past what they consume.
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string inlineValue;
        bool hasInline = false;
        const size_t equals = name.find('=');
        // Only arguments starting with "--" are split: "--seed=7" gives name "--seed" and value
        // "7", and "--ports-file=" gives an empty inline value that is accepted. "-h" and separate
        // values stay whole.
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
            hasInline = true;
        }
        // An inline value wins; otherwise the next argument is consumed by advancing i, so the
        // loop does not read it again as an option.
        auto value = [&](std::string& out) {
            if (hasInline) {
                out = inlineValue;
                return true;
            }
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        // The types of low and high choose the parseNumber overload and the written range, e.g.
        // "--threads: expected a whole number from 1 to 1024".
        auto number = [&](auto low, auto high, auto& out) {
            if (!value(text)) return false;
            if (!parseNumber(text, low, high, out)) {
                error = name + ": expected a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high);
                return false;
            }
            return true;
        };
        bool ok = true;
        // Scratch values for the options given in one unit and stored in another; they are
        // converted below.
        uint64_t kib = 0;
        int64_t seconds = 0;
        if (name == "--help" || name == "-h")
            options.help = true;
        else if (name == "--https-port")
            ok = number(0, 65535, options.httpsPort);
        else if (name == "--http-port")
            ok = number(0, 65535, options.httpPort);
        else if (name == "--alt-port")
            ok = number(0, 65535, options.altPort);
        else if (name == "--https-packages")
            options.httpsPackages = true;
        else if (name == "--https-package-port")
            ok = number(0, 65535, options.httpsPackagePort);
        else if (name == "--ports-file")
            ok = value(options.portsFile);
        else if (name == "--cert-dir")
            ok = value(options.certDir);
        else if (name == "--catalogue")
            ok = value(options.cataloguePath);
        else if (name == "--write-catalogue")
            ok = value(options.writeCataloguePath);
        else if (name == "--write-players")
            ok = value(options.writePlayersPath);
        else if (name == "--ignore-since-for-users")
            options.ignoreSinceForUsers = true;
        else if (name == "--faults")
            ok = value(options.faultsPath);
        else if (name == "--log")
            ok = value(options.logPath);
        else if (name == "--seed")
            ok = number(uint64_t(0), UINT64_MAX, options.catalogue.seed);
        else if (name == "--sets")
            ok = number(0u, 1000000u, options.catalogue.sets);
        else if (name == "--first-id")
            ok = number(1u, 2000000000u, options.catalogue.firstId);
        else if (name == "--page-size")
            ok = number(size_t(1), size_t(100000), options.pageSize);
        else if (name == "--threads")
            ok = number(size_t(1), size_t(1024), options.threads);
        else if (name == "--send-buffer")
            ok = number(size_t(4096), size_t(64) << 20, options.sendBufferBytes);
        else if (name == "--packages-per-minute")
            ok = number(0u, 1000000u, options.rateLimit.perWindow);
        else if (name == "--ban-grace-ms")
            ok = number(int64_t(0), int64_t(86400000), options.rateLimit.graceMs);
        else if (name == "--no-retry-after")
            options.sendRetryAfter = false;
        else if (name == "--no-rate-reset")
            options.sendRateReset = false;
        else if (name == "--package-redirect")
            options.packageRedirect = true;
        else if (name == "--api-key")
            ok = value(options.apiKey);
        else if (name == "--oauth-client-id")
            ok = value(options.oauthClientId);
        else if (name == "--oauth-client-secret")
            ok = value(options.oauthClientSecret);
        else if (name == "--token-seconds")
            ok = number(int64_t(1), int64_t(31536000), options.tokenSeconds);
        else if (name == "--missing-percent")
            ok = number(0u, 100u, options.missingPercent);
        else if (name == "--missing-seed")
            ok = number(uint64_t(0), UINT64_MAX, options.missingSeed);
        else if (name == "--write-missing")
            ok = value(options.writeMissingPath);
        else if (name == "--ascii-json")
            options.catalogue.asciiJson = true;
        else if (name == "--no-serve")
            options.noServe = true;
        else if (name == "--package-kb") {
            // KiB to bytes: the default 256 gives 262144. The range 8 to 1048576 KiB keeps the
            // product well inside 64 bits.
            ok = number(uint64_t(8), uint64_t(1024 * 1024), kib);
            options.catalogue.fullBytes = kib * 1024;
        } else if (name == "--rate-window-seconds") {
            // Seconds to milliseconds for the limiter: 60 gives 60000. A window of zero is refused
            // by the lower bound of 1.
            ok = number(int64_t(1), int64_t(86400), seconds);
            options.rateLimit.windowMs = seconds * 1000;
        } else if (name == "--ban-seconds") {
            // Zero is allowed here, unlike the window, so a ban can be given no length.
            ok = number(int64_t(0), int64_t(31536000), seconds);
            options.rateLimit.banMs = seconds * 1000;
        } else if (name == "--start-date" || name == "--package-path" || name == "--list-path" ||
                   name == "--rate-headers") {
            // Either step can set error: value when the argument is missing, parseSpecial when the
            // text is malformed.
            ok = value(text) && parseSpecial(name, text, options, error);
        } else if (name == "--write-package") {
            // Takes the three following arguments and has no "=" form, so it needs i + 3 to be
            // inside argv.
            if (hasInline || i + 3 >= argc) {
                error = "--write-package needs ID WORD FILE";
                return false;
            }
            options.writePackage = true;
            // A word other than full, novideo or mini gives a negative index, which is refused
            // together with a bad set id below.
            options.packageVariant = mirrorVariantIndex(argv[i + 2]);
            options.packageFile = argv[i + 3];
            if (!parseNumber<uint32_t>(argv[i + 1], 1, 2147483647u, options.packageSet) ||
                options.packageVariant < 0) {
                error = "--write-package: expected a set id and full, novideo or mini";
                return false;
            }
            // Skips the three arguments just read, so the loop continues after FILE.
            i += 3;
        } else {
            error = "unknown option " + name;
            return false;
        }
        if (!ok) return false;
    }
    // Either both are given or neither: only --oauth-client-id X fails here, after every other
    // option has parsed.
    if (options.oauthClientId.empty() != options.oauthClientSecret.empty()) {
        error = "--oauth-client-id and --oauth-client-secret go together";
        return false;
    }
    return true;
}
