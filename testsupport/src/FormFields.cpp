/*
 * Parses an application/x-www-form-urlencoded body into a map, splitting on '&' and on the first
 * '=' before decoding, so an encoded "%26" or "%3D" stays inside its field. A repeated name keeps
 * its last value, and a piece without '=' is dropped.
 */
#include "testsupport/FormFields.h"

namespace testsupport {

namespace {

int fromHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
            // A '%' without two hex digits after it is kept literally: "%2B" gives 2*16+11 = 43, a
            // '+', while "a%2" stays "a%2".
            out.push_back(' ');
        } else if (raw[i] == '%' && i + 2 < raw.size() && fromHexDigit(raw[i + 1]) >= 0 && fromHexDigit(raw[i + 2]) >= 0) {
            out.push_back(static_cast<char>(fromHexDigit(raw[i + 1]) * 16 + fromHexDigit(raw[i + 2])));
            i += 2;
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

} // namespace

std::map<std::string, std::string> formFields(const std::string& body) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start <= body.size()) {
        auto end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        auto pair = body.substr(start, end - start);
        auto eq = pair.find('=');
        if (eq != std::string::npos) fields[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
        start = end + 1;
    }
    return fields;
}

} // namespace testsupport
