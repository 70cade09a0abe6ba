#include "platform/system/ExecutableCheck.h"

#include <sys/stat.h>

namespace platform {

namespace {
bool rootOnly(const struct stat& st) { return st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH)); }
} // namespace

bool ExecutableCheck::isTrusted(const std::filesystem::path& program) {
    std::error_code ec;
    // Judged where its links lead, since that file is what runs; a folder that another user
    // could write would let them swap the file between this check and the launch.
    auto real = std::filesystem::canonical(program, ec);
    if (ec) return false;
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !rootOnly(st) || !(st.st_mode & S_IXUSR)) return false;
    struct stat dir {};
    if (::stat(real.parent_path().c_str(), &dir) != 0 || !rootOnly(dir)) return false;
    return true;
}

} // namespace platform
