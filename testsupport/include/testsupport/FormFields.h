#pragma once

#include <map>
#include <string>

namespace testsupport {

// The fields of an application/x-www-form-urlencoded body, as a browser posts a form:
// "+" and "%20" alike are spaces; a pair without "=" is left out.
std::map<std::string, std::string> formFields(const std::string& body);

} // namespace testsupport
