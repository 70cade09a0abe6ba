#pragma once

#include <filesystem>
#include <string>

namespace alwayson {

// A file written beside its target under a temporary name (mode set, synced) and put in
// place by rename only when the caller commits, so that a failed step leaves the old file.
// The old file keeps a second name until the object goes, so that a later failed step
// can put it back. The renames reach the disk once the caller syncs the folder.
class StagedFile {
public:
    // A durable file's bytes reach the disk before it may be renamed into place; for
    // others the kernel's writeback starts at once, without waiting for it (so that the
    // rename finds nothing left to write).
    StagedFile(std::filesystem::path target, const std::string& contents, unsigned mode, bool durable = true);
    ~StagedFile();  // removes the temporary file unless committed, and the old file
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    bool commit();
    // Puts back the file that commit replaced (removes the new one when there was none).
    bool restore();

    // Whether the file is there with exactly these bytes and this mode (writing it again
    // would change nothing).
    static bool matches(const std::filesystem::path& target, const std::string& contents, unsigned mode);
    // The name a file is staged under beside its target.
    static std::filesystem::path stagingName(const std::filesystem::path& target);
    // The second name the replaced file keeps beside its target.
    static std::filesystem::path previousName(const std::filesystem::path& target);
    // Flushes a folder's entries (the renames into it) to the disk.
    static bool syncFolder(const std::filesystem::path& folder);
    // Flushes a file's bytes to the disk (a symbolic link is left alone).
    static bool syncFile(const std::filesystem::path& file);

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool ok_ = false;
    std::filesystem::path previous_;
    bool committed_ = false;
    bool keptOld_ = false;
    std::string error_;
};

} // namespace alwayson
