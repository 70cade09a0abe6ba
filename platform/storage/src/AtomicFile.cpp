/*
 * Replaces a file in one step and reads one back whole. A write is complete and flushed under a
 * temporary name before the rename, so a failure on the way returns false and leaves the old
 * contents in place.
 */
#include "platform/storage/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool AtomicFile::write(const std::filesystem::path& file, std::string_view contents, unsigned mode) {
    std::string name = ".";
    // For a.json the template is .a.json.XXXXXX, whose last six characters mkstemp replaces to get
    // an unused name.
    name.append(file.filename().string()).append(".XXXXXX");
    std::string tmp = (file.parent_path() / name).string();
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        return false;
    }
    ::fchmod(fd, mode);
    const char* p = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        // write may take fewer bytes than asked, so the next round goes on from there.
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> AtomicFile::read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream buffer;
    // An empty file sets failbit on the buffer, yet still reads as an empty string, not nullopt.
    buffer << in.rdbuf();
    return buffer.str();
}

} // namespace platform
