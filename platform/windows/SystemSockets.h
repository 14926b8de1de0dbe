#pragma once

// The system's socket declarations, for the code shared with other systems. Winsock's
// come first: the IP helper's declarations are made of them.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
