#include "platform/socket_buffer.h"

#include <gtest/gtest.h>

// The POSIX side is checked here; the Windows side runs in every capped transfer under Wine.
#if __has_include(<sys/socket.h>)

#include <sys/socket.h>
#include <unistd.h>

// Under a bandwidth cap each new connection asks for a small receive buffer: the system must take
// it, or the bytes a mirror has sent run megabytes ahead of what the cap let in.
TEST(SocketBuffer, AConnectionsReceiveBufferShrinksToAboutWhatWasAsked) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    int before = 0;
    socklen_t length = sizeof before;
    ASSERT_EQ(getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &before, &length), 0);
    EXPECT_TRUE(limitReceiveBuffer(socket, 16384));
    int after = 0;
    length = sizeof after;
    ASSERT_EQ(getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &after, &length), 0);
    EXPECT_LT(after, before);
    EXPECT_LE(after, 2 * 16384) << "Linux doubles the value asked for its own bookkeeping, no more";
    EXPECT_FALSE(limitReceiveBuffer(-1, 16384)) << "no socket";
    ::close(socket);
}

#endif
