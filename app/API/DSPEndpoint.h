#pragma once

#include "ClientAPISDK/EndpointProtocol.h"

#include "Core/SharedHelpers.h"

#include <memory>
#include <optional>

namespace velmora {

// Device-security-posture calls.
class DSPEndpoint : public clientapi::EndpointProtocol {
public:
    enum class Case { postResults, getRules, checkCompliance };
    using Ptr = std::shared_ptr<const DSPEndpoint>;

    // The evaluation record as its JSON object; none when it could not be encoded.
    static Ptr postResults(std::optional<clientapi::Parameters> encodedResults);
    template <typename Results>
    static Ptr postResults(const Results& results) {
        return postResults(toJSONDictionary(results));
    }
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
