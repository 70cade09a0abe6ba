#pragma once

#include "Core/Logger/VPNWrapperLogger.h"

#include "platform/tunnels/SystemExtensions.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// Finds the extension's bundle among the programs installed with the application.
class SystemExtensionBundleProvider {
public:
    virtual ~SystemExtensionBundleProvider() = default;
    virtual std::optional<platform::SystemExtensionBundle> extensionBundle() const = 0;
};

// The first entry that is not hidden in the extensions' folder; every failure is logged
// and gives none.
class SystemExtensionBundleService final : public SystemExtensionBundleProvider {
public:
    // folder: the installed extensions' folder when none; logger: the application's when null.
    explicit SystemExtensionBundleService(std::optional<std::filesystem::path> folder = std::nullopt,
                                          std::shared_ptr<VPNWrapperLogger> logger = nullptr);
    std::optional<platform::SystemExtensionBundle> extensionBundle() const override;

private:
    std::filesystem::path folder_;
    std::shared_ptr<VPNWrapperLogger> logger_;
};

enum class SystemExtensionRequestType { install, uninstall, properties };

// The outcome of one request.
struct InstallResult {
    enum class Case { error, userApprovalRequired, cancel, completed, willCompleteAfterReboot };
    Case kind = Case::error;
    std::exception_ptr error;  // only with error, and only when the system reported one

    static InstallResult make(Case kind, std::exception_ptr error = nullptr) { return {kind, std::move(error)}; }
};

// Asks the system-extension layer to activate the extension, to deactivate it or to tell
// its properties, logs every step and hands the outcome to the request's completion on
// the main queue. Each request answers its own completion: a later request never takes an
// earlier one's answers.
class SystemExtensionManager final : public platform::OSSystemExtensionRequestDelegate,
                                     public std::enable_shared_from_this<SystemExtensionManager> {
public:
    using Completion = std::function<void(const InstallResult&)>;

    static std::shared_ptr<SystemExtensionManager> make(std::shared_ptr<SystemExtensionBundleProvider> bundleProvider,
                                                        std::shared_ptr<VPNWrapperLogger> logger = nullptr);

    void submitRequest(SystemExtensionRequestType type, Completion completion = nullptr);

    ReplacementAction actionForReplacingExtension(const platform::OSSystemExtensionRequest& request,
                                                  const platform::OSSystemExtensionProperties& existing,
                                                  const platform::OSSystemExtensionProperties& replacement) override;
    void requestNeedsUserApproval(const platform::OSSystemExtensionRequest& request) override;
    void requestDidFinishWithResult(const platform::OSSystemExtensionRequest& request, long result) override;
    void requestDidFailWithError(const platform::OSSystemExtensionRequest& request, std::exception_ptr error) override;
    void requestFoundProperties(const platform::OSSystemExtensionRequest& request,
                                const std::vector<platform::OSSystemExtensionProperties>& properties) override;

    // The failure line's message for an error of the system-extension domain by its code.
    static std::string message(long code);
    static std::string message(const std::exception_ptr& error);

    const std::shared_ptr<SystemExtensionBundleProvider> bundleProvider;

private:
    SystemExtensionManager(std::shared_ptr<SystemExtensionBundleProvider> provider, std::shared_ptr<VPNWrapperLogger> logger);
    void answer(const platform::OSSystemExtensionRequest& request, const InstallResult& result, bool last);

    std::shared_ptr<VPNWrapperLogger> logger_;
    std::map<const platform::OSSystemExtensionRequest*, std::pair<std::shared_ptr<platform::OSSystemExtensionRequest>, Completion>>
        pending_;
};

} // namespace velmora
