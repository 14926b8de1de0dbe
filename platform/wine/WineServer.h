#pragma once

#include <QByteArray>
#include <QByteArrayList>

namespace qm {

// The wineserver of a prefix: the one process through which every Windows program of the
// prefix opens its files. Only a handle held through it makes Wine refuse to delete a file
// as in use; while none runs, no program of the prefix can have a file open.
//
// It listens on a socket "socket" in a folder "server-<device>-<inode>" named after the
// prefix folder (both numbers in lower-case hex, no leading zeros). Upstream Wine keeps
// that folder in "/tmp/.wine-<uid>"; Debian's Wine writes a file "wineserver" into the
// prefix naming a folder ("wine-XXXXXX") of the temporary folder ($TMPDIR, else "/tmp").
//
// Where the socket of the prefix in `prefixDir` may lie, in the order they are tried.
// Empty when the prefix folder does not exist.
QByteArrayList wineServerSockets(const QByteArray &prefixDir);

// Whether the prefix's wineserver runs: one of its sockets accepts connections. A socket
// left behind by a server that was killed accepts none and does not count.
bool wineServerRuns(const QByteArray &prefixDir);

} // namespace qm
