/*
 * Thin POSIX wrappers for the presence probes: a directory walk that skips the dot entries and
 * stops when the visitor says so, and a file fetch in one read.
 */
#include "app/presence/fsscan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace zelko {

void forEachEntry(const std::string &dir, const std::function<bool(const char *name)> &visit)
{
    DIR *handle = ::opendir(dir.c_str());
    if (!handle)
        return;
    while (const dirent *entry = ::readdir(handle)) {
        const char *name = entry->d_name;
        // Skips exactly "." and "..", so hidden names such as ".cache" still reach the visitor.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (!visit(name))
            break;
    }
    ::closedir(handle);
}

ssize_t readSmallFile(const std::string &path, char *buffer, std::size_t capacity)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    // One read only: a longer file is cut at capacity, and the caller must terminate the bytes
    // itself.
    const ssize_t n = ::read(fd, buffer, capacity);
    ::close(fd);
    return n;
}

} // namespace zelko
