#pragma once

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

// One message over the decoding helper's SOCK_SEQPACKET socket, and the descriptors that travel
// beside it: the same code on both ends.

// Sends length bytes of message, with fd beside it where it is not -1. True when the whole
// message went.
inline bool send_message(int socket, const void *message, size_t length, int fd = -1)
{
    iovec iov{const_cast<void *>(message), length};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(length);
}

// What receive_message got: the message's length (-1 on an error), the first descriptor that
// came with it (-1 where none came; the caller owns it) and how many came in all (those past the
// first are closed), and whether the message or its descriptors were cut short.
struct ReceivedMessage {
    ssize_t bytes = -1;
    int fd = -1;
    int descriptors = 0;
    bool truncated = false;
};

// Receives one message into buffer, at most capacity bytes; flags as recvmsg takes them. Every
// descriptor comes close-on-exec.
inline ReceivedMessage receive_message(int socket, void *buffer, size_t capacity, int flags = 0)
{
    ReceivedMessage got;
    iovec iov{buffer, capacity};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    do {
        got.bytes = ::recvmsg(socket, &msg, flags | MSG_CMSG_CLOEXEC);
    } while (got.bytes < 0 && errno == EINTR);
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
            if (got.descriptors == 0)
                got.fd = received;
            else
                ::close(received);
            ++got.descriptors;
        }
    }
    got.truncated = got.bytes >= 0 && (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    return got;
}
