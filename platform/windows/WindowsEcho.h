#pragma once

#include "platform/Echo.h"

namespace qm {

// ICMP echo through the system's echo service (IcmpSendEcho), which needs no privilege, to
// the target's first IPv4 address. Raises EchoError only when no echo handle can be opened.
class WindowsEcho final : public EchoTransport
{
public:
    int echo(const EchoRequest &request) override;
};

} // namespace qm
