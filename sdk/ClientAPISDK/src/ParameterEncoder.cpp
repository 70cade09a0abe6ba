/*
 * Writes request parameters into an HTTP request. For GET, HEAD and DELETE both encoders append
 * them to the URL as a query; for other methods ParameterEncoder writes the same query text as a
 * form body and JSONParameterEncoder writes JSON. Nested values are flattened into bracketed keys,
 * and names and values are percent-escaped at the leaves. Failures surface as
 * ParameterEncodingError, and absent parameters leave the request alone.
 */
#include "ClientAPISDK/ParameterEncoder.h"

#include "ClientAPISDK/HTTPMethod.h"
#include "URLText.h"


#include <charconv>
#include <cmath>

namespace clientapi {

namespace {

// Characters with a meaning in the query text, such as & = + # and the brackets, are not listed
// and so get escaped. Bytes of non-ASCII characters are escaped one by one.
bool isUnescaped(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '\'': case '(': case ')':
    case '*': case ',': case ';': case ':': case '@': case '/':
        return true;
    default:
        return false;
    }
}

std::string numberText(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                          : std::to_string(value.get<std::int64_t>());
    }
    char buffer[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double:
    // 0.1 gives 0.1 and 3.0 gives 3. That needs at most 24 characters, so the buffer suffices.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
    return std::string(buffer, end);
}

bool containsNonFinite(const nlohmann::json& value) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (containsNonFinite(element)) return true;
        }
    }
    return false;
}

} // namespace

ParameterEncodingError::ParameterEncodingError(Case kind, std::string underlying)
    : kind_(kind), underlying_(std::move(underlying)) {
    // The message is put together here because what() is noexcept and returns a pointer into it,
    // valid as long as the exception lives. An example is "parameterEncodingFailed: a number is
    // not finite".
    what_ = kind_ == Case::missingUrl ? "missingUrl" : "parameterEncodingFailed";
    if (!underlying_.empty()) what_ += ": " + underlying_;
}

const char* ParameterEncodingError::what() const noexcept { return what_.c_str(); }

std::string escapeQueryText(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (unsigned char c : text) {
        if (isUnescaped(c)) {
            escaped.push_back(static_cast<char>(c));
        } else {
            escaped.push_back('%');
            // The high four bits come first: a space, 0x20, becomes %20.
            escaped.push_back(hex[c >> 4]);
            escaped.push_back(hex[c & 0xF]);
        }
    }
    return escaped;
}

// Recurses until it reaches plain values, extending the key on the way. Key a with {"b":[1,true]}
// passes through a[b] to a[b][] and yields two pairs, both a%5Bb%5D%5B%5D with value 1. Empty
// objects and arrays yield no pair.
std::vector<std::pair<std::string, std::string>> ParameterEncoder::queryComponents(const std::string& key,
                                                                                   const nlohmann::json& value) const {
    std::vector<std::pair<std::string, std::string>> components;
    if (value.is_object()) {
        for (const auto& [name, nested] : value.items()) {
            auto inner = queryComponents(key + "[" + name + "]", nested);
            components.insert(components.end(), inner.begin(), inner.end());
        }
    } else if (value.is_array()) {
        for (const auto& element : value) {
            auto inner = queryComponents(key + "[]", element);
            components.insert(components.end(), inner.begin(), inner.end());
        }
    } else {
        std::string text;
        if (value.is_boolean()) {
            text = value.get<bool>() ? "1" : "0";
        } else if (value.is_number()) {
            text = numberText(value);
        } else if (value.is_string()) {
            text = value.get<std::string>();
        } else {
            text = "<null>";
        }
        // The key is escaped just here, at the leaf; escaping it during the recursion would escape
        // its percent signs again.
        components.emplace_back(escapeQueryText(key), escapeQueryText(text));
    }
    return components;
}

std::string ParameterEncoder::query(const Parameters& parameters) const {
    if (!parameters.is_object()) {
        throw ParameterEncodingError(ParameterEncodingError::Case::parameterEncodingFailed, "parameters are not an object");
    }
    std::string text;
    // nlohmann's object keeps its keys sorted by their UTF-8 bytes, which is code point order.
    for (const auto& [key, value] : parameters.items()) {
        for (const auto& [name, valueText] : queryComponents(key, value)) {
            if (!text.empty()) text += "&";
            text += name + "=" + valueText;
        }
    }
    return text;
}

bool ParameterEncoder::goesIntoQuery(const platform::HttpRequest& request) {
    // An empty method counts as GET. A method that is not recognized gives false, so its
    // parameters go into the body.
    auto method = httpMethodFromRawValue(request.method.empty() ? "GET" : request.method);
    return method && (*method == HTTPMethod::get || *method == HTTPMethod::head || *method == HTTPMethod::delete_);
}

void ParameterEncoder::encodeIntoQuery(platform::HttpRequest& request, const Parameters& parameters) const {
    if (request.url.empty()) throw ParameterEncodingError(ParameterEncodingError::Case::missingUrl);
    // A URL that does not parse leaves the request unchanged and raises no error, unlike an empty
    // URL.
    if (!urlParses(request.url)) return;
    // Returning early keeps a bare ? from being added for an empty object.
    if (parameters.is_object() && parameters.empty()) return;
    std::string addition = query(parameters);
    std::string& url = request.url;
    // The query has to stand before the fragment, so the URL is split at # and rejoined: p?x=1#top
    // with a=2 becomes p?x=1&a=2#top.
    auto fragmentAt = url.find('#');
    std::string fragment = fragmentAt == std::string::npos ? std::string() : url.substr(fragmentAt);
    std::string beforeFragment = url.substr(0, fragmentAt);
    auto queryAt = beforeFragment.find('?');
    if (queryAt == std::string::npos) {
        url = beforeFragment + "?" + addition + fragment;
    } else {
        url = beforeFragment + "&" + addition + fragment;
    }
}

void ParameterEncoder::encode(platform::HttpRequest& request, const std::optional<Parameters>& parameters) const {
    if (!parameters) return;
    if (goesIntoQuery(request)) {
        encodeIntoQuery(request, *parameters);
        return;
    }
    // Encoding comes before any change to the request, so a throw leaves headers and body as they
    // were. A Content-Type set by the caller is kept.
    std::string body = query(*parameters);
    if (!request.headers.contains("Content-Type")) {
        request.headers.set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    }
    request.body = std::move(body);
}

void JSONParameterEncoder::encode(platform::HttpRequest& request, const std::optional<Parameters>& parameters) const {
    if (!parameters) return;
    if (goesIntoQuery(request)) {
        encodeIntoQuery(request, *parameters);
        return;
    }
    // The library's dump writes NaN and infinity as null without complaint, so they are refused
    // beforehand.
    if (containsNonFinite(*parameters)) {
        throw ParameterEncodingError(ParameterEncodingError::Case::parameterEncodingFailed,
                                     "a number is not finite");
    }
    std::string body;
    try {
        // dump throws on strings that are not valid UTF-8; the library's exception is turned into
        // this module's own type.
        body = parameters->dump();
    } catch (const nlohmann::json::exception& error) {
        throw ParameterEncodingError(ParameterEncodingError::Case::parameterEncodingFailed, error.what());
    }
    if (!request.headers.contains("Content-Type")) request.headers.set("Content-Type", "application/json");
    request.body = std::move(body);
}

const ParameterEncoder& ParameterEncoding::url() {
    static const ParameterEncoder encoder;
    return encoder;
}

const JSONParameterEncoder& ParameterEncoding::json() {
    static const JSONParameterEncoder encoder;
    return encoder;
}

} // namespace clientapi
