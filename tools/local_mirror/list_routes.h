// The local mirror's API v1 list calls on the list server: get_beatmaps (by date, mapper or beatmap) and
// get_user_best under the list path, with the API key check and the list faults. Packages and API v2 are
// elsewhere.
// Threads: main only, before the server starts.
#pragma once

#include "local_mirror/mirror_state.h"

#include <httplib.h>

void addListRoutes(httplib::Server& server, Mirror& mirror);
