#pragma once

#include "ClientAPISDK/EndpointProtocol.h"

#include "platform/http/HttpRequest.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace clientapi {

class ParameterEncodingError : public std::exception {
public:
    enum class Case {
        parameterEncodingFailed,  // the JSON serialization failed
        missingUrl,               // a query was to be added to a request without URL
    };
    explicit ParameterEncodingError(Case kind, std::string underlying = {});
    Case kind() const { return kind_; }
    // What the serializer said, for parameterEncodingFailed.
    const std::string& underlying() const { return underlying_; }
    const char* what() const noexcept override;

private:
    Case kind_;
    std::string underlying_;
    std::string what_;
};

// Escapes a query or form key or value: letters, digits and - . _ ~ ! $ ' ( ) * , ; : @ /
// stay, everything else is percent-escaped, "&", "=", "+", "?" and "#" included, so a
// value can never split into further parameters.
std::string escapeQueryText(std::string_view text);

// Encodes parameters into the URL query (GET, HEAD, DELETE) or into a form body.
class ParameterEncoder {
public:
    virtual ~ParameterEncoder() = default;

    // The name/value pairs of one parameter: objects as key[name], lists as key[], flags
    // as 1/0, numbers as their shortest text, texts as themselves; each escaped at the leaf.
    virtual std::vector<std::pair<std::string, std::string>> queryComponents(const std::string& key,
                                                                             const nlohmann::json& value) const;
    // Keys sorted by code point, pairs joined with "&".
    virtual std::string query(const Parameters& parameters) const;
    // Throws ParameterEncodingError.
    virtual void encode(platform::HttpRequest& request, const std::optional<Parameters>& parameters) const;

protected:
    static bool goesIntoQuery(const platform::HttpRequest& request);
    void encodeIntoQuery(platform::HttpRequest& request, const Parameters& parameters) const;
};

// A JSON body for methods with a body; the query for GET, HEAD and DELETE.
class JSONParameterEncoder : public ParameterEncoder {
public:
    void encode(platform::HttpRequest& request, const std::optional<Parameters>& parameters) const override;
};

// The two shared encoders, created once.
class ParameterEncoding {
public:
    ParameterEncoding() = delete;
    static const ParameterEncoder& url();
    static const JSONParameterEncoder& json();
};

} // namespace clientapi
