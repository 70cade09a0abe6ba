#pragma once

#include <string>

namespace clientapi {

// Whether libcurl's URL parser accepts the text as a URL (any scheme). A request's URL is
// mostly one a thread checked moments before, so each thread remembers the last few that
// passed and checks those without parsing them again.
bool urlParses(const std::string& url);

} // namespace clientapi
