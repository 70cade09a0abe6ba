#include "StagedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace alwayson {

StagedFile::StagedFile(std::filesystem::path target, const std::string& contents, unsigned mode)
    : target_(std::move(target)) {
    temporary_ = target_;
    temporary_ += ".velmora-new";
    ::unlink(temporary_.c_str());
    int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = temporary_.string() + ": " + std::strerror(errno);
        return;
    }
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ok_ = done == contents.size() && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (!ok_) error_ = temporary_.string() + ": " + std::strerror(errno);
    ::close(fd);
}

StagedFile::~StagedFile() {
    if (!committed_) ::unlink(temporary_.c_str());
}

bool StagedFile::commit() {
    if (!ok_) return false;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error_ = target_.string() + ": " + std::strerror(errno);
        return false;
    }
    committed_ = true;
    return true;
}

} // namespace alwayson
