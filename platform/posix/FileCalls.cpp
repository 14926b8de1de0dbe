#include "platform/posix/FileCalls.h"

#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace qm {

UniqueFd openFolder(const QByteArray &path)
{
    // Non-blocking, as the C library opens a folder for listing: a pipe in its place does
    // not hold the open.
    return UniqueFd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
}

bool forEachEntryName(int folder, const std::function<void(const char *name)> &entry)
{
    // The listing reads through a descriptor of its own, which it closes; it shares the
    // position with `folder`, so it starts from the first entry.
    const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return false;
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::fdopendir(own), &::closedir);
    if (!dir) {
        ::close(own);
        return false;
    }
    ::rewinddir(dir.get());
    while (const dirent *found = ::readdir(dir.get()))
        entry(found->d_name);
    return true;
}

std::optional<QByteArray> realPath(const QByteArray &path)
{
    char *resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    QByteArray real(resolved);
    std::free(resolved);
    return real;
}

} // namespace qm
