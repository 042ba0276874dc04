// Reading and writing the whole of an open file. A read or write that a signal interrupts
// (EINTR) is made again, and one that moved fewer bytes than asked goes on from where it ended,
// until everything is moved or the system refuses; errno then says why.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace FileIo {

// Appends to *content what fd holds from its offset on, up to its end or limit bytes, whichever
// comes first. False when a read fails (errno set); what was read before stays in *content.
bool readAll(int fd, std::string *content, size_t limit = std::numeric_limits<size_t>::max());

// Writes size bytes from data to fd. False when a write fails (errno set) or writes nothing.
bool writeAll(int fd, const char *data, size_t size);

} // namespace FileIo
