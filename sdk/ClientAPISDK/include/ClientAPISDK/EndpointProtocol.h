#pragma once

#include "ClientAPISDK/HTTPMethod.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace clientapi {

// Request parameters: a JSON object of names to values (text, number, flag, list, object).
using Parameters = nlohmann::json;
using HeaderDictionary = std::map<std::string, std::string>;

// What one REST call is: its path (appended to the base URL unchanged), its own headers
// (which win over the request's), its parameters (absent: no query and no body), its
// method, and whether parameters go out as JSON (else as a query or form body).
class EndpointProtocol {
public:
    virtual ~EndpointProtocol() = default;

    virtual std::string path() const = 0;
    virtual std::optional<HeaderDictionary> headers() const { return std::nullopt; }
    virtual std::optional<Parameters> parameters() const = 0;
    virtual HTTPMethod method() const = 0;
    virtual bool usesJSONEncoding() const { return true; }
};

} // namespace clientapi
