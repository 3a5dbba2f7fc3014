#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace zelko {

// Small, allocation-light file-system walks for the probes that read /proc, /sys and /dev
// every few seconds (QDir costs far more than the answer is worth here).

/// Calls `visit` with the name of each entry of `dir` (without "." and ".."), until it
/// returns false. A folder that cannot be opened has no entries.
void forEachEntry(const std::string &dir, const std::function<bool(const char *name)> &visit);

/// Reads at most `capacity` bytes of a small file; -1 when it cannot be read.
ssize_t readSmallFile(const std::string &path, char *buffer, std::size_t capacity);

} // namespace zelko
