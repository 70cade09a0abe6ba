#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace alwayson {

// The configuration an administrator can place on the computer for the application.
struct PredefinedConfig {
    std::string organization;

    // Decodes a property list (XML or binary) whose top-level dictionary holds the text
    // "organization"; other keys are ignored. Throws std::runtime_error otherwise.
    static PredefinedConfig decode(const std::string& bytes);
};

class PredefinedConfigError {
public:
    enum class Case { readError, connectionFailed, fileNotFound };

    static PredefinedConfigError readError(std::string underlying) { return {Case::readError, std::move(underlying)}; }
    static PredefinedConfigError connectionFailed() { return {Case::connectionFailed, ""}; }
    static PredefinedConfigError fileNotFound() { return {Case::fileNotFound, ""}; }

    Case kind() const { return kind_; }
    std::string localizedDescription() const;

private:
    PredefinedConfigError(Case kind, std::string underlying) : kind_(kind), underlying_(std::move(underlying)) {}
    Case kind_;
    std::string underlying_;
};

using PredefinedConfigResult = std::variant<PredefinedConfig, PredefinedConfigError>;

} // namespace alwayson
