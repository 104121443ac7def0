// What every server of the local mirror shares: its thread pool, socket options, error pages and the
// request log line written after each answer (with secrets masked), and binding to 127.0.0.1. Routes are
// added elsewhere.
// Threads: main only, before the servers start.
#pragma once

#include "local_mirror/mirror_state.h"

#include <httplib.h>

#include <string>

// `name` is the log's "server" value.
void setUpServer(httplib::Server& server, Mirror& mirror, const char* name);

// Port 0 picks a free one; `bound` receives the port. False with a message when the port is taken.
bool bindServer(httplib::Server& server, int port, int& bound, const char* what, std::string& error);

// The raw query text with the values of k, client_secret and access_token replaced by "***".
std::string maskedQuery(const std::string& query);
