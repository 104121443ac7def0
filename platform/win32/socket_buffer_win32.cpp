/*
 * Sets a socket's SO_RCVBUF receive buffer to the given byte count; returns true when setsockopt
 * accepts it.
 */
#include "platform/socket_buffer.h"

#include <winsock2.h>

bool limitReceiveBuffer(intptr_t socket, int32_t bytes) {
    const int value = bytes;
    return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVBUF,
                      reinterpret_cast<const char*>(&value), sizeof value) == 0;
}
