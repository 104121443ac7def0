// Everything one running local mirror holds: its options, catalogue and players, the fault book, the rate
// limiter, the token book and the request log. The routes of every server read it; main builds it.
// Threads: built on the main thread before the servers start; then read by any, each member guarding
// what it changes itself.
#pragma once

#include "local_mirror/api_v2_catalogue.h"
#include "local_mirror/catalogue.h"
#include "local_mirror/faults.h"
#include "local_mirror/oauth_tokens.h"
#include "local_mirror/options.h"
#include "local_mirror/package_cache.h"
#include "local_mirror/package_template.h"
#include "local_mirror/players.h"
#include "local_mirror/rate_limit.h"
#include "local_mirror/request_log.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

struct Mirror {
    Options options;
    Catalogue catalogue;
    std::vector<Player> players;
    ApiV2Catalogue v2;
    std::unique_ptr<FaultBook> faults;
    std::unique_ptr<RateLimiter> limiter;
    std::unique_ptr<TokenBook> tokens;
    std::set<uint32_t> missing; // available sets whose packages this instance answers with 404
    std::vector<PackageTemplate> packageTemplates;
    RequestLog log;
    PackageCache packages;
    int altPort = 0;
};

// Milliseconds on a steady clock, for the rate limit and the tokens.
int64_t steadyMs();
