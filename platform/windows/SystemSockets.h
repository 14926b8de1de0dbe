#pragma once

// The system's socket declarations, for the code shared with other systems. The order
// matters (iphlpapi.h needs what the other two declare), so each has a block of its own,
// which sorting leaves as it is.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>
