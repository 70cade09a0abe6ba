#pragma once

#include "ClientAPISDK/EndpointProtocol.h"

#include "Models/DSPResults.h"

#include <memory>
#include <optional>

namespace velmora {

// Device-security-posture calls.
class DSPEndpoint : public clientapi::EndpointProtocol {
public:
    enum class Case { postResults, getRules, checkCompliance };
    using Ptr = std::shared_ptr<const DSPEndpoint>;

    // The evaluation record, sent as its JSON object (without a body should it fail to encode).
    static Ptr postResults(const DSPResults& results);
    static Ptr getRules();
    static Ptr checkCompliance();

    Case kind() const { return kind_; }
    std::string path() const override;
    std::optional<clientapi::Parameters> parameters() const override { return parameters_; }
    clientapi::HTTPMethod method() const override;
    bool usesJSONEncoding() const override { return kind_ == Case::postResults; }

private:
    DSPEndpoint(Case kind, std::optional<clientapi::Parameters> parameters)
        : kind_(kind), parameters_(std::move(parameters)) {}

    Case kind_;
    std::optional<clientapi::Parameters> parameters_;
};

} // namespace velmora
