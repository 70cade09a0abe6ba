#include "StagedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace alwayson {

StagedFile::StagedFile(std::filesystem::path target, const std::string& contents, unsigned mode, bool durable)
    : target_(std::move(target)) {
    temporary_ = stagingName(target_);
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
    ok_ = done == contents.size() && ::fchmod(fd, mode) == 0 && (!durable || ::fsync(fd) == 0);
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

std::filesystem::path StagedFile::stagingName(const std::filesystem::path& target) {
    auto name = target;
    name += ".velmora-new";
    return name;
}

bool StagedFile::matches(const std::filesystem::path& target, const std::string& contents, unsigned mode) {
    int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == mode &&
                static_cast<std::size_t>(st.st_size) == contents.size();
    std::string read;
    if (same) {
        read.resize(contents.size());
        std::size_t done = 0;
        while (done < read.size()) {
            ssize_t n = ::read(fd, read.data() + done, read.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        same = done == read.size() && read == contents;
    }
    ::close(fd);
    return same;
}

bool StagedFile::syncFile(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool StagedFile::syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace alwayson
