#pragma once

#include "platform/posix/UniqueFd.h"

#include <QByteArray>

#include <functional>
#include <optional>

namespace qm {

// The folder at `path`, opened for listing and for calls relative to it (openat, unlinkat
// and the like); none when it is no folder or cannot be opened.
UniqueFd openFolder(const QByteArray &path);

// Calls `entry` with the name of every entry of the open folder `folder`, "." and ".."
// included, from the first on, in the order the system lists them. Entries may be made or
// removed meanwhile, from inside `entry` too. False (and no call) when the folder cannot
// be listed. `folder` stays open.
bool forEachEntryName(int folder, const std::function<void(const char *name)> &entry);

// The absolute path that `path` names, with every link followed and no "." or ".." left;
// nothing when it leads to no existing entry.
std::optional<QByteArray> realPath(const QByteArray &path);

} // namespace qm
