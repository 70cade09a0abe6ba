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
    // A durable file's bytes reach the disk now. Any other file's writeback starts now,
    // without waiting for it: ext4 starts writing a file renamed over another at the
    // rename, which would put that work on the caller's path at commit.
    ok_ = done == contents.size() && ::fchmod(fd, mode) == 0 &&
          (durable ? ::fsync(fd) == 0 : (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 || errno == ENOSYS));
    if (!ok_) error_ = temporary_.string() + ": " + std::strerror(errno);
    ::close(fd);
}

StagedFile::~StagedFile() {
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    // The old file's blocks are freed here, with its last name.
    if (keptOld_) ::unlink(previous_.c_str());
}

bool StagedFile::commit() {
    if (!ok_) return false;
    // The old file keeps a second name until this object goes: restore() can put it back,
    // and the rename below does not free its blocks (which waits on the file system's
    // journal) but the destructor does, wherever the caller lets that happen.
    previous_ = previousName(target_);
    ::unlink(previous_.c_str());
    if (::link(target_.c_str(), previous_.c_str()) == 0) {
        keptOld_ = true;
    } else if (errno != ENOENT) {
        error_ = previous_.string() + ": " + std::strerror(errno);
        return false;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error_ = target_.string() + ": " + std::strerror(errno);
        if (keptOld_) ::unlink(previous_.c_str());
        keptOld_ = false;
        return false;
    }
    committed_ = true;
    return true;
}

bool StagedFile::restore() {
    if (!committed_) return true;
    bool ok = keptOld_ ? ::rename(previous_.c_str(), target_.c_str()) == 0 : ::unlink(target_.c_str()) == 0;
    if (ok) {
        keptOld_ = false;
        committed_ = false;  // nothing of it is left to remove
        temporary_.clear();
    }
    return ok;
}

std::filesystem::path StagedFile::stagingName(const std::filesystem::path& target) {
    auto name = target;
    name += ".velmora-new";
    return name;
}

std::filesystem::path StagedFile::previousName(const std::filesystem::path& target) {
    auto name = target;
    name += ".velmora-old";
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
