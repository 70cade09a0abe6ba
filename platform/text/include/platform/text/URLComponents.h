#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The parts of an absolute URL text, "scheme:[//[user@]host[:port]]path[?query][#fragment]",
// with the query split into items. Parsing fails on a missing or malformed scheme, on
// bytes that a URL may not hold (controls, blanks, non-ASCII) and on a broken percent
// escape. Names and values of query items are percent-decoded; "+" stays "+".
class URLComponents {
public:
    struct QueryItem {
        std::string name;
        std::optional<std::string> value;  // absent for an item without "="
        friend bool operator==(const QueryItem&, const QueryItem&) = default;
    };

    static std::optional<URLComponents> parse(std::string_view text);

    const std::string& scheme() const { return scheme_; }
    // Absent without an authority ("//"); kept as written (no case folding), percent-decoded.
    const std::optional<std::string>& host() const { return host_; }
    const std::string& path() const { return path_; }
    // The raw query after "?", absent when there is no "?".
    const std::optional<std::string>& query() const { return query_; }
    // Absent when there is no query; empty for an empty query.
    const std::optional<std::vector<QueryItem>>& queryItems() const { return queryItems_; }

    // The text up to (not including) "?" or "#": safe to log when the query carries secrets.
    static std::string withoutQuery(std::string_view text);

private:
    std::string scheme_;
    std::optional<std::string> host_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::vector<QueryItem>> queryItems_;
};

} // namespace platform
