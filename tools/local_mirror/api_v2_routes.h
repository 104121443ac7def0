// The local mirror's stand-in for the site's current API on the list server: POST /oauth/token and the
// three v2 calls (beatmapsets/search, users/{user}, users/{id}/scores/best), each behind a bearer token.
// Present only when a client id and secret are given. The answers come from api_v2_catalogue.
// Threads: main only, before the server starts.
#pragma once

#include "local_mirror/mirror_state.h"

#include <httplib.h>

void addApiV2Routes(httplib::Server& server, Mirror& mirror);
