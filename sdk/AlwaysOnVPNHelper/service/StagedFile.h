#pragma once

#include <filesystem>
#include <string>

namespace alwayson {

// A file written beside its target under a temporary name (mode set, synced) and put in
// place by rename only when the caller commits, so that a failed step leaves the old file.
class StagedFile {
public:
    StagedFile(std::filesystem::path target, const std::string& contents, unsigned mode);
    ~StagedFile();  // removes the temporary file unless committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    bool commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool ok_ = false;
    bool committed_ = false;
    std::string error_;
};

} // namespace alwayson
