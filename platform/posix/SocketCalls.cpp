/*
 * Implements the socket calls on POSIX: a non-blocking stream socket is opened, a connect is
 * started on it, and when that reports UnderWay the caller polls hasSettled until it is true, then
 * reads the outcome with settledError. After that, receive is called until it stops returning
 * Data, and closeSocket releases the descriptor. Errors come back as errno values through the int&
 * arguments, and errorCode and describe turn them into a fixed code or readable text.
 */
#include "platform/net/SocketCalls.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace qm::net {

// Does nothing, because POSIX sockets need no setup before use.
void startSockets() {}

Socket openStreamSocket(int family, int &error)
{
    // SOCK_NONBLOCK makes connect and recv return at once instead of waiting, and SOCK_CLOEXEC
    // keeps the descriptor out of programs started with exec.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    error = fd < 0 ? errno : 0;
    return fd < 0 ? NoSocket : Socket(fd);
}

ConnectStart startConnect(Socket socket, const sockaddr *address, socklen_t length, int &error)
{
    if (::connect(int(socket), address, length) == 0)
        return ConnectStart::Made;
    // errno is saved before any other call can overwrite it.
    error = errno;
    return error == EINPROGRESS ? ConnectStart::UnderWay : ConnectStart::Failed;
}

bool hasSettled(Socket socket)
{
    pollfd watched{int(socket), POLLOUT, 0};
    // A timeout of 0 means poll never waits. POLLOUT, or an error or hangup flag, means the
    // connect has finished one way or the other, while a return of 0 or -1 gives false.
    return ::poll(&watched, 1, 0) == 1 && watched.revents != 0;
}

int settledError(Socket socket)
{
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR holds the result of the connect, and it is 0 on success. If getsockopt itself
    // fails, its own errno is returned instead.
    if (::getsockopt(int(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    return error;
}

// A reset in SYN_SENT is ECONNREFUSED; ECONNRESET, and EPIPE for a peer that closed and
// then reset, come only once the connection was established.
bool endedAfterMade(int error)
{
    return error == ECONNRESET || error == EPIPE;
}

Received receive(Socket socket, int &error)
{
    // The bytes are thrown away: the caller learns only whether data came, and each call reads at
    // most 16384 bytes.
    char buffer[16384];
    for (;;) {
        const ssize_t received = ::recv(int(socket), buffer, sizeof buffer, MSG_DONTWAIT);
        if (received > 0)
            return Received::Data;
        if (received == 0)
            return Received::Closed;
        error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return Received::NothingYet;
        return error == ECONNRESET ? Received::Reset : Received::Failed;
    }
}

void closeSocket(Socket socket)
{
    ::close(int(socket));
}

// Maps an errno to a fixed code. Several errnos share one code (EMFILE, ENFILE, ENOBUFS and ENOMEM
// all give 10055), and any errno not listed gives -1.
int errorCode(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return 10061;
    case ECONNRESET:
        return 10054;
    case ECONNABORTED:
        return 10053;
    case ETIMEDOUT:
        return 10060;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    case ENOTCONN:
        return 10057;
    case EADDRNOTAVAIL:
        return 10049;
    case EACCES:
    case EPERM:
        return 10013;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    default:
        return -1;
    }
}

QString describe(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString describeLookupFailure(int status)
{
    return QString::fromLocal8Bit(::gai_strerror(status));
}

} // namespace qm::net
