#pragma once

#include <filesystem>
#include <utility>
#include <vector>

namespace testsupport {

// Lets another user reach the given files for as long as the object lives: every folder on the
// way to them that others cannot enter (a checkout below mktemp -d, say) gets search
// permission, not read; the folders get their own modes back afterwards.
class SearchableAncestors {
public:
    explicit SearchableAncestors(const std::vector<std::filesystem::path>& targets);
    ~SearchableAncestors();
    SearchableAncestors(const SearchableAncestors&) = delete;
    SearchableAncestors& operator=(const SearchableAncestors&) = delete;

private:
    std::vector<std::pair<std::filesystem::path, std::filesystem::perms>> opened_;
};

} // namespace testsupport
