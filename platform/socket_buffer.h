// The receive buffer of one connected socket: under a bandwidth cap a small one keeps the bytes a
// server has sent but the program has not yet taken near what the cap allows, instead of the
// megabytes the system would otherwise let pile up unseen.
// Threads: any (acts on the one socket it is given).
#pragma once

#include <cstdint>

// Asks the system for a receive buffer of about `bytes` on `socket` (a descriptor on POSIX, a
// SOCKET on Windows). False when it refused.
bool limitReceiveBuffer(intptr_t socket, int32_t bytes);
