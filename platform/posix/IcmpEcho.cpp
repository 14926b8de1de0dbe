#include "platform/posix/IcmpEcho.h"

#include "platform/net/Resolver.h"
#include "platform/posix/UniqueFd.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace qm {

namespace {

constexpr int IcmpHeaderSize = 8;
// The largest echo payload: an IPv4 datagram's length counts its header (up to 60 bytes).
constexpr int MaxDataSize = 65535 - 60 - IcmpHeaderSize;
constexpr int DontFragmentFlag = 0x2; // in the 3-bit flags field of the IP header

std::string systemError(const char *what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// The datagram kind first: it needs no privilege and the kernel routes only our own
// replies to it. The raw kind sees every ICMP packet of the machine.
int openIcmpSocket(bool &raw)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        raw = false;
        return fd;
    }
    const int datagramError = errno;

    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        raw = true;
        // Let only echo replies through; the checks below stay, the filter only saves work.
#ifdef ICMP_FILTER
        icmp_filter filter{};
        filter.data = ~(1U << ICMP_ECHOREPLY);
        ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
#endif
        return fd;
    }
    const int rawError = errno;

    throw EchoError(std::string("Cannot send ICMP echo requests: this system permits neither an unprivileged "
                                "ICMP socket (")
                    + std::strerror(datagramError) + "; see net.ipv4.ping_group_range) nor a raw ICMP socket ("
                    + std::strerror(rawError) + "; needs root or CAP_NET_RAW)");
}

void setOption(int fd, int level, int name, int value, const char *what)
{
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
        throw EchoError(systemError(what, errno));
}

quint16 checksum(const QByteArray &data)
{
    quint32 sum = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const int size = data.size();
    for (int i = 0; i + 1 < size; i += 2)
        sum += quint32(bytes[i]) << 8 | bytes[i + 1];
    if (size % 2)
        sum += quint32(bytes[size - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

QByteArray echoRequest(quint16 identifier, quint16 sequence, int dataSize)
{
    QByteArray packet(IcmpHeaderSize + dataSize, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(packet.data());
    bytes[0] = ICMP_ECHO;
    bytes[1] = 0;
    bytes[4] = identifier >> 8;
    bytes[5] = identifier & 0xFF;
    bytes[6] = sequence >> 8;
    bytes[7] = sequence & 0xFF;
    // Counting bytes make the requests easy to recognise in a packet capture.
    for (int i = 0; i < dataSize; ++i)
        bytes[IcmpHeaderSize + i] = static_cast<unsigned char>(i);
    const quint16 sum = checksum(packet);
    bytes[2] = sum >> 8;
    bytes[3] = sum & 0xFF;
    return packet;
}

quint16 nextSequence()
{
    static std::atomic<quint16> sequence{0};
    return ++sequence;
}

} // namespace

int IcmpEcho::echo(const EchoRequest &request)
{
    // A name server that does not answer within the lookup's bound is a target that does
    // not answer.
    const std::optional<IpAddress> target = resolveEchoTarget(request);
    if (!target)
        return 0;
    if (request.size < 0 || request.size > MaxDataSize)
        throw EchoError("ICMP echo data size " + std::to_string(request.size) + " is outside 0.."
                        + std::to_string(MaxDataSize));

    bool raw = false;
    const UniqueFd socket(openIcmpSocket(raw));
    const int fd = socket.get();

    setOption(fd, IPPROTO_IP, IP_TTL, request.ttl, "Cannot set the ICMP time-to-live");
    setOption(fd, IPPROTO_IP, IP_MTU_DISCOVER, (request.flags & DontFragmentFlag) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT,
              "Cannot set the ICMP fragmentation flag");

    sockaddr_storage to{};
    const socklen_t toLength = target->toSocketAddress(0, to);

    // On a datagram socket the kernel writes its own identifier into the request (the
    // socket's local "port"); on a raw one the identifier is ours to choose.
    const quint16 sequence = nextSequence();
    quint16 identifier = raw ? quint16(::getpid() & 0xFFFF) : 0;
    const QByteArray packet = echoRequest(identifier, sequence, request.size);

    // From here on every failure is one of this echo, not of the facility: the echo simply
    // gets no reply. The system refuses a send for a route that cannot be reached, a
    // prohibit route (EACCES), a blackhole route (EINVAL), a firewall rule or a VPN's kill
    // switch (EPERM), a broadcast address (EACCES), a packet too big to go unfragmented
    // (EMSGSIZE); a raw socket reports an ICMP error that a router sent back about the
    // request as a failed receive (ENOPROTOOPT, EHOSTUNREACH and the like).
    if (::sendto(fd, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<const sockaddr *>(&to), toLength)
        < 0)
        return 0;

    if (!raw) {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
            return 0;
        identifier = ntohs(reinterpret_cast<const sockaddr_in *>(&local)->sin_port);
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, request.timeoutMs));
    std::vector<unsigned char> buffer(65536);
    int failedReceives = 0;

    for (;;) {
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0)
            return 0;

        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(std::min<long long>(remaining.count(), 1 << 30)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        if (ready == 0)
            return 0;

        const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            // A pending error of the socket is handed over, and cleared, by a failed
            // receive. On a raw socket it may be about another program's echo, so the
            // reply is still waited for; a socket that keeps failing gets no reply.
            if (++failedReceives > 16)
                return 0;
            continue;
        }
        failedReceives = 0;

        // A raw socket delivers the IP header as well; the datagram kind only the ICMP part.
        size_t offset = 0;
        if (raw) {
            if (received < 20)
                continue;
            offset = size_t(buffer[0] & 0x0F) * 4;
        }
        if (size_t(received) < offset + IcmpHeaderSize)
            continue;

        const unsigned char *icmp = buffer.data() + offset;
        // Only an echo reply counts: our own request seen on loopback is a request, and an
        // ICMP error about it ("destination unreachable") is no answer from the target.
        if (icmp[0] != ICMP_ECHOREPLY)
            continue;
        const quint16 replyIdentifier = quint16(icmp[4] << 8 | icmp[5]);
        const quint16 replySequence = quint16(icmp[6] << 8 | icmp[7]);
        if (replyIdentifier == identifier && replySequence == sequence)
            return 1;
    }
}

} // namespace qm
