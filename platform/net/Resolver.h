#pragma once

#include <QString>

#include "platform/net/SocketCalls.h"

#include <functional>
#include <optional>
#include <vector>

class QObject;

namespace qm {

struct EchoRequest;

// An IPv4 or IPv6 address as the socket calls take it. A default-made one is of neither
// family and prints as an empty text.
class IpAddress final
{
public:
    IpAddress() = default;

    // Numeric addresses only: dotted IPv4 and IPv6 (with an optional "%scope"), never a
    // name, so nothing is ever asked of a name server.
    static std::optional<IpAddress> fromString(const QString &text);
    // An address as getaddrinfo() and the socket calls hand it out; the port is ignored.
    static std::optional<IpAddress> fromSocketAddress(const sockaddr *address, socklen_t length);

    bool isIPv4() const { return m_address.ss_family == AF_INET; }
    bool isIPv6() const { return m_address.ss_family == AF_INET6; }
    QString toString() const;

    // Fills `out` with this address and `port`; returns the length the socket calls need.
    socklen_t toSocketAddress(quint16 port, sockaddr_storage &out) const;

private:
    sockaddr_storage m_address{};
};

// Host name resolution shared by the echo and the TCP client.
//
// Both speak IPv4 only, as the game client does: a name counts by its IPv4 addresses, and
// a name without one, an IPv6 address written out included, cannot be resolved. A server
// reached over IPv6 alone would pass the test while the game could not reach it; and where
// the IPv6 path is broken upstream, trying it first would fail a server the game reaches.
//
// Numeric IPv4 addresses are taken as they are, without any lookup. The name "invalid" and
// names under ".invalid" are refused at once without asking any name server: that
// domain can never resolve, so asking would only leak the name and cost a timeout.
// An empty name is refused as well.

// True for "invalid" and names ending in ".invalid" (case-insensitive, one trailing dot
// allowed).
bool isReservedInvalidName(const QString &host);

// Blocking lookup for the echo, which blocks its caller anyway: the first IPv4 address. A
// name server is waited for at most `timeoutMs`: past it there is no address, and the
// lookup is left to finish on its own thread. Raises std::system_error when no thread can
// be started for the lookup.
std::optional<IpAddress> resolveIPv4(const QString &host, int timeoutMs);

// The echo's target: the first IPv4 address of the request's address, looked up as
// resolveIPv4 does within the request's lookup bound. Raises EchoError when no thread can be
// started for the lookup.
std::optional<IpAddress> resolveEchoTarget(const EchoRequest &request);

struct ResolveResult
{
    std::vector<IpAddress> addresses; // IPv4, in the order the lookup gives them
    QString error; // why there is none
};

using ResolveCallback = std::function<void(const ResolveResult &result)>;

// Asynchronous lookup for a TCP connection: every IPv4 address of the name. `done` always
// runs later from the event loop of `context`'s thread, never inside this call, and never
// once `context` is destroyed.
// A name that a lookup of either kind answered in the last 30 s is answered from that
// answer, without asking again: where the first name server is dead, asking again would
// cost another 5 s. Returns a lookup id for cancelResolve(), or -1 when no name server is
// involved (the caller ignores late results by itself in that case).
int resolveAsync(const QString &host, QObject *context, ResolveCallback done);

// Drops a lookup started by resolveAsync: its `done` is never run, even when the answer
// is already on its way. The lookup itself runs to its end in the background.
void cancelResolve(int lookupId);

} // namespace qm
