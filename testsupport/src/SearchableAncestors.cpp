/*
 * Lets other users pass through the folders above the given paths while the object lives, by
 * adding the execute bit for others, and puts the old modes back at the end. The root folder and
 * the targets themselves are left alone.
 */
#include "testsupport/SearchableAncestors.h"

namespace fs = std::filesystem;

namespace testsupport {

SearchableAncestors::SearchableAncestors(const std::vector<fs::path>& targets) {
    for (const auto& target : targets) {
        for (auto folder = fs::absolute(target).parent_path(); !folder.empty() && folder != folder.root_path();
             folder = folder.parent_path()) {
            std::error_code ec;
            const auto mode = fs::status(folder, ec).permissions();
            // A folder that is already open is skipped, so a parent shared by two targets is
            // recorded once, with its original mode, such as 0700 before it became 0701.
            if (ec || (mode & fs::perms::others_exec) != fs::perms::none) continue;
            opened_.emplace_back(folder, mode);
            fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add, ec);
        }
    }
}

SearchableAncestors::~SearchableAncestors() {
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
        std::error_code ignored;
        fs::permissions(it->first, it->second, fs::perm_options::replace, ignored);
    }
}

} // namespace testsupport
