/*
 * Sets SO_RCVBUF on the descriptor; the kernel may adjust the size it grants.
 */
#include "platform/socket_buffer.h"

#include <sys/socket.h>

bool limitReceiveBuffer(intptr_t socket, int32_t bytes) {
    const int value = bytes;
    return setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUF, &value, sizeof value) == 0;
}
