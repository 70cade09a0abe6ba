#pragma once

#include <string>
#include <vector>

namespace velmora {

// A localized template with its arguments in place: each "%@", "%d", "%ld" or "%i", in
// order, takes the next argument (already formatted as text); "%%" is a percent sign.
// Placeholders without an argument are left out; arguments are never read as
// placeholders themselves.
std::string formatTemplate(const std::string& text, const std::vector<std::string>& arguments);

} // namespace velmora
