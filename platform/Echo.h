#pragma once

#include <QString>

#include <stdexcept>

namespace qm {

// A failure of the echo facility itself: no echo can be sent at all (no ICMP socket or echo
// handle can be opened).
class EchoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// How long an echo waits for the name lookup of its target. Where the first name server of
// the system's list is dead, the C library waits 5 s before it asks the next one: an answer
// from the second server comes a little after 5 s and must still count. A lookup that has
// not answered by then is given up (it ends on its own thread), so a silent name server
// holds the window for this long per name, plus the echo's own timeout at most.
constexpr int EchoLookupTimeoutMs = 6000;

struct EchoRequest
{
    QString address; // host name or IPv4 address
    int size = 56; // data bytes
    int timeoutMs = 2000;
    int ttl = 64;
    int flags = 0; // IP header flags (0: fragmentation allowed)
    int lookupTimeoutMs = EchoLookupTimeoutMs;
};

// Sends ICMP echo requests, synchronously.
class EchoTransport
{
public:
    virtual ~EchoTransport() = default;

    // Resolves the address to its first IPv4 address (blocking, for at most
    // lookupTimeoutMs), sends one ICMP echo request and waits at most timeoutMs for the
    // reply. Returns the number of echo replies (0 or 1); an ICMP error about the request
    // (a router's "destination unreachable") is no reply. A name that has no IPv4 address,
    // or none within lookupTimeoutMs, gives 0; so does an echo that the system refuses to
    // send (a firewall rule, a prohibit or blackhole route) or whose reply cannot be waited
    // for or read. Raises EchoError only when the facility itself fails and no echo can be
    // sent at all.
    virtual int echo(const EchoRequest &request) = 0;
};

// The echo component of the window: properties set beforehand, then a synchronous Ping().
class TPing final
{
public:
    explicit TPing(EchoTransport &transport) : m_transport(transport) {}

    QString Address;
    int Size = 56;
    int Timeout = 2000;
    int TTL = 64;
    int Flags = 0;

    int Ping() { return m_transport.echo({Address, Size, Timeout, TTL, Flags}); }

private:
    EchoTransport &m_transport;
};

} // namespace qm
