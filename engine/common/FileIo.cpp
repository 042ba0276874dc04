/*
 * Loops over read and write until the requested bytes have moved, the file ends or an error stops
 * it.
 */
#include "FileIo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace FileIo {

bool readAll(int fd, std::string *content, size_t limit)
{
    char buffer[8192];
    size_t got = 0;
    while (got < limit) {
        // With a limit of 10000, a full first read takes 8192 bytes and the next asks for only
        // 1808.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        content->append(buffer, size_t(n));
        got += size_t(n);
    }
    return true;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero also ends the loop, which could otherwise spin without progress.
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace FileIo
