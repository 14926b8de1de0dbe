// The game server made with Winsock, for a Qt without Qt Network. Connections are accepted
// as the event loop turns, as a Qt server's would be.

#include "LoopbackServer.h"

#include <QSocketNotifier>

#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace fixture {

namespace {

// One accepted connection; `closed` stays set once the end is seen, so the socket is not read
// again.
struct Peer
{
    SOCKET socket = INVALID_SOCKET;
    bool closed = false;
};

// Whether the client closed the connection: what it sent is read and dropped until the
// end (or a reset) shows, or nothing more is there yet.
bool closedNow(Peer &peer)
{
    if (peer.closed)
        return true;
    // Non-blocking, so recv reports WSAEWOULDBLOCK instead of waiting when the client has sent
    // nothing more.
    u_long nonBlocking = 1;
    ::ioctlsocket(peer.socket, FIONBIO, &nonBlocking);
    char buffer[4096];
    for (;;) {
        const int got = ::recv(peer.socket, buffer, int(sizeof buffer), 0);
        if (got > 0)
            continue;
        // A zero return is the client's orderly close; any error but WSAEWOULDBLOCK, such as a
        // reset, also counts as closed.
        if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK)
            peer.closed = true;
        return peer.closed;
    }
}

} // namespace

// `started` records whether WSAStartup succeeded, so cleanup is called only to match it; `peers`
// is mutable because the const counting updates each peer's closed flag.
struct LoopbackServer::Data
{
    bool started = false;
    SOCKET listener = INVALID_SOCKET;
    std::unique_ptr<QSocketNotifier> notifier;
    mutable std::vector<Peer> peers;
    quint16 port = 0;
};

LoopbackServer::LoopbackServer() : d(std::make_unique<Data>())
{
    WSADATA data;
    d->started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

LoopbackServer::~LoopbackServer()
{
    // The listener and its notifier go first, then every kept peer is closed, and Winsock is
    // cleaned up last.
    stopListening();
    for (const Peer &peer : d->peers)
        ::closesocket(peer.socket);
    if (d->started)
        ::WSACleanup();
}

bool LoopbackServer::listen(const QString &address, OnAccept onAccept)
{
    addrinfo hints{};
    // AI_NUMERICHOST takes the address only as a numeric literal, with no name lookup; AI_PASSIVE
    // and service "0" ask for a bindable address on a port the system chooses.
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    if (!d->started || ::getaddrinfo(address.toLatin1().constData(), "0", &hints, &found) != 0)
        return false;
    d->listener = ::socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
    const bool bound = d->listener != INVALID_SOCKET && ::bind(d->listener, found->ai_addr, int(found->ai_addrlen)) == 0
                       && ::listen(d->listener, 8) == 0;
    ::freeaddrinfo(found);
    sockaddr_storage local{};
    int length = sizeof local;
    // stopListening also closes a socket that was made but could not bind, listen or report its
    // name.
    if (!bound || ::getsockname(d->listener, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        stopListening();
        return false;
    }
    // The chosen port is read from whichever address family was bound and turned from network to
    // host order.
    d->port = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 &>(local).sin6_port
                                                : reinterpret_cast<const sockaddr_in &>(local).sin_port);

    // The notifier fires when the listener has connections waiting, so they are accepted as the
    // event loop turns.
    d->notifier = std::make_unique<QSocketNotifier>(qintptr(d->listener), QSocketNotifier::Read);
    QObject::connect(d->notifier.get(), &QSocketNotifier::activated, d->notifier.get(), [this, onAccept] {
        // Non-blocking, so the loop's accept returns INVALID_SOCKET once the queue is empty
        // instead of waiting.
        u_long nonBlocking = 1;
        ::ioctlsocket(d->listener, FIONBIO, &nonBlocking);
        for (;;) {
            const SOCKET peer = ::accept(d->listener, nullptr, nullptr);
            if (peer == INVALID_SOCKET)
                return;
            if (onAccepted)
                onAccepted();
            switch (onAccept) {
            case OnAccept::Keep:
                d->peers.push_back({peer, false});
                break;
            // Shutting down sending before closing gives the client an orderly end of stream.
            case OnAccept::Close:
                ::shutdown(peer, SD_SEND);
                ::closesocket(peer);
                break;
            case OnAccept::Reset: {
                // A zero linger makes closesocket abortive, so the client sees a reset.
                const linger hard{1, 0};
                ::setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard), sizeof hard);
                ::closesocket(peer);
                break;
            }
            }
        }
    });
    return true;
}

void LoopbackServer::stopListening()
{
    // The notifier is destroyed before its socket is closed, so it never watches a closed handle.
    d->notifier.reset();
    if (d->listener != INVALID_SOCKET) {
        ::closesocket(d->listener);
        d->listener = INVALID_SOCKET;
    }
}

quint16 LoopbackServer::port() const
{
    return d->port;
}

int LoopbackServer::closedByClient() const
{
    int closed = 0;
    for (Peer &peer : d->peers) {
        if (closedNow(peer))
            ++closed;
    }
    return closed;
}

bool LoopbackServer::allClosedByClient() const
{
    // With no peers kept, zero equals zero and the answer is true.
    return closedByClient() == int(d->peers.size());
}

} // namespace fixture
