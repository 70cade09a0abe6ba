#include "VPN/SystemExtensionManager.h"

#include "Core/Logger/AppLoggerVPNWrapperLogger.h"
#include "VPN/VPNDriverProtocol.h"

namespace velmora {

namespace {
std::string fileURL(const std::filesystem::path& path) {
    auto text = "file://" + path.string();
    if (std::filesystem::is_directory(path) && !text.ends_with('/')) text += '/';
    return text;
}
} // namespace

// ---- SystemExtensionBundleService

SystemExtensionBundleService::SystemExtensionBundleService(std::optional<std::filesystem::path> folder,
                                                           std::shared_ptr<VPNWrapperLogger> logger)
    : folder_(folder ? std::move(*folder) : platform::OSSystemExtensionManager::extensionsFolder()),
      logger_(logger ? std::move(logger) : AppLoggerVPNWrapperLogger::shared()) {}

std::optional<platform::SystemExtensionBundle> SystemExtensionBundleService::extensionBundle() const {
    std::vector<std::filesystem::path> entries;
    try {
        entries = platform::systemExtensionEntries(folder_);
    } catch (const std::filesystem::filesystem_error& e) {
        logger_->error("[SystemExtensionBundleService] Failed to get the contents of " + fileURL(folder_) + ": " +
                       e.code().message());
        return std::nullopt;
    }
    if (entries.empty()) {
        logger_->error("[SystemExtensionBundleService] Failed to find system extension");
        return std::nullopt;
    }
    auto bundle = platform::systemExtensionBundle(entries.front());
    if (!bundle) {
        logger_->error("[SystemExtensionBundleService] Failed to create a bundle with URL " + fileURL(entries.front()));
        return std::nullopt;
    }
    return bundle;
}

// ---- SystemExtensionManager

std::shared_ptr<SystemExtensionManager> SystemExtensionManager::make(std::shared_ptr<SystemExtensionBundleProvider> bundleProvider,
                                                                     std::shared_ptr<VPNWrapperLogger> logger) {
    return std::shared_ptr<SystemExtensionManager>(new SystemExtensionManager(std::move(bundleProvider), std::move(logger)));
}

SystemExtensionManager::SystemExtensionManager(std::shared_ptr<SystemExtensionBundleProvider> provider,
                                               std::shared_ptr<VPNWrapperLogger> logger)
    : bundleProvider(std::move(provider)), logger_(logger ? std::move(logger) : AppLoggerVPNWrapperLogger::shared()) {}

std::string SystemExtensionManager::message(long code) {
    switch (code) {
    case 1: return "Unknown error occurred";
    case 2: return "System extension lacks a required entitlement";
    case 3: return "The extension\u2019s parent app isn\u2019t in a valid location for activation";
    case 4: return "The manager can\u2019t find the system extension";
    case 5: return "The extension identifier is missing";
    case 6: return "The extension identifier duplicates an existing identifier";
    case 7: return "The extension manager can\u2019t recognize the extension\u2019s category identifier";
    case 8: return "The extension\u2019s signature is invalid";
    case 9: return "The manager can\u2019t validate the extension";
    case 10: return "The system policy prohibits activating the system extension";
    case 11: return "The system extension manager request was canceled";
    case 12: return "The system extension request failed because the system already has a pending request for the same identifier";
    case 13: return "The system was unable to obtain the proper authorization";
    default: return "Unhandled error occurred";
    }
}

std::string SystemExtensionManager::message(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const platform::OSSystemExtensionError& e) {
        return message(e.code());
    } catch (...) {
    }
    return failureDescription(error);
}

void SystemExtensionManager::submitRequest(SystemExtensionRequestType type, Completion completion) {
    auto bundle = bundleProvider->extensionBundle();
    if (!bundle || !bundle->bundleIdentifier) {
        logger_->error("[SystemExtensionManager] Failed to get extension bundle");
        if (completion) completion(InstallResult::make(InstallResult::Case::error));
        return;
    }
    using Kind = platform::OSSystemExtensionRequest::Kind;
    const char* word = type == SystemExtensionRequestType::install ? "install"
                       : type == SystemExtensionRequestType::uninstall ? "uninstall"
                                                                        : "get properties for";
    logger_->info(std::string("[SystemExtensionManager] Is going to ") + word +
                  " extension with bundle identifier: " + *bundle->bundleIdentifier);
    Kind kind = type == SystemExtensionRequestType::install ? Kind::activation
                : type == SystemExtensionRequestType::uninstall ? Kind::deactivation
                                                                 : Kind::properties;
    auto request = platform::OSSystemExtensionRequest::make(kind, *bundle->bundleIdentifier, platform::DispatchQueue::main());
    request->setDelegate(weak_from_this());
    pending_[request.get()] = {request, std::move(completion)};
    platform::OSSystemExtensionManager::shared().submitRequest(request);
}

void SystemExtensionManager::answer(const platform::OSSystemExtensionRequest& request, const InstallResult& result, bool last) {
    auto found = pending_.find(&request);
    if (found == pending_.end()) return;
    auto completion = found->second.second;
    if (last) pending_.erase(found);
    if (completion) completion(result);
}

platform::OSSystemExtensionRequestDelegate::ReplacementAction SystemExtensionManager::actionForReplacingExtension(
    const platform::OSSystemExtensionRequest&, const platform::OSSystemExtensionProperties&,
    const platform::OSSystemExtensionProperties& replacement) {
    logger_->info("[SystemExtensionManager] Is going to install extension (version: " + replacement.bundleShortVersion + " (" +
                  replacement.bundleVersion + "))");
    return ReplacementAction::replace;
}

void SystemExtensionManager::requestNeedsUserApproval(const platform::OSSystemExtensionRequest& request) {
    logger_->info("[SystemExtensionManager] Request needs user approval");
    answer(request, InstallResult::make(InstallResult::Case::userApprovalRequired), false);
}

void SystemExtensionManager::requestDidFinishWithResult(const platform::OSSystemExtensionRequest& request, long result) {
    if (result == 0) {
        logger_->info("[SystemExtensionManager] Request completed");
        answer(request, InstallResult::make(InstallResult::Case::completed), true);
    } else if (result == 1) {
        logger_->info("[SystemExtensionManager] Request will complete after reboot");
        answer(request, InstallResult::make(InstallResult::Case::willCompleteAfterReboot), true);
    } else {
        logger_->info("[SystemExtensionManager] Can not handle unknown result: " + std::to_string(result));
        answer(request, InstallResult::make(InstallResult::Case::error), true);
    }
}

void SystemExtensionManager::requestDidFailWithError(const platform::OSSystemExtensionRequest& request, std::exception_ptr error) {
    logger_->error("[SystemExtensionManager] request did fail with error: " + message(error));
    answer(request, InstallResult::make(InstallResult::Case::error, error), true);
}

void SystemExtensionManager::requestFoundProperties(const platform::OSSystemExtensionRequest& request,
                                                    const std::vector<platform::OSSystemExtensionProperties>& properties) {
    logger_->info("[SystemExtensionManager] request found " + std::to_string(properties.size()) + " property(ies)");
    for (const auto& p : properties) {
        std::string state = p.isEnabled ? "enabled"
                            : p.isAwaitingUserApproval ? "is awaiting user approval"
                            : p.isUninstalling ? "is uninstalling"
                                               : "unknown";
        logger_->info("[SystemExtensionManager] " + p.bundleIdentifier + " " + p.bundleVersion + "(" + p.bundleShortVersion +
                      ") state: " + state);
    }
    // The properties are the whole answer: the request's completion hears that it is done.
    answer(request, InstallResult::make(InstallResult::Case::completed), true);
}

} // namespace velmora
