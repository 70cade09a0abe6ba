#pragma once

#include "platform/base/CodedError.h"
#include "platform/concurrency/DispatchQueue.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Stands where the SystemExtensions framework stood. On Linux the packet-tunnel
// "extension" is the provider program installed with the application, in its own folder
// (<libexec>/velmora/SystemExtensions, or $VELMORA_EXTENSIONS_DIR). Nothing is loaded into
// the system: activation checks that the installed program is one root may run (a regular
// executable owned by root, writable by nobody else, in folders likewise) and answers
// `completed`, or fails with the framework's code (owner or mode: 8, where the signature
// check stood; not executable: 9; missing: 4). Deactivation fails: the provider goes with
// the package. A properties request answers one record, enabled when the check passes and
// the tunnel service, which runs the provider, answers on its socket
// ($VELMORA_TUNNEL_SERVICE_SOCKET or the installed one); it fails (authorizationRequired)
// when this session may not reach that socket (the user joined its group after logging in).
// User approval and replacement never arise.

// The framework's error codes, as its error domain numbers them.
class OSSystemExtensionError : public CodedError {
public:
    static constexpr const char* domain = "OSSystemExtensionErrorDomain";
    enum Code : long {
        unknown = 1,
        missingEntitlement = 2,
        unsupportedParentBundleLocation = 3,
        extensionNotFound = 4,
        extensionMissingIdentifier = 5,
        duplicateExtensionIdentifer = 6,
        unknownExtensionCategory = 7,
        codeSignatureInvalid = 8,
        validationFailed = 9,
        forbiddenBySystemPolicy = 10,
        requestCanceled = 11,
        requestSuperseded = 12,
        authorizationRequired = 13,
    };
    OSSystemExtensionError(long code, const std::string& message) : CodedError(domain, code, message) {}
};

// An extension's bundle: its identifier (the program's file name) and the application's versions.
struct SystemExtensionBundle {
    std::filesystem::path url;
    std::optional<std::string> bundleIdentifier;
    std::string shortVersionString;
    std::string bundleVersion;
};

struct OSSystemExtensionProperties {
    std::string bundleIdentifier;
    std::string bundleVersion;
    std::string bundleShortVersion;
    bool isEnabled = false;
    bool isAwaitingUserApproval = false;
    bool isUninstalling = false;
};

class OSSystemExtensionRequest;

class OSSystemExtensionRequestDelegate {
public:
    enum class ReplacementAction { cancel, replace };
    enum class Result : long { completed = 0, willCompleteAfterReboot = 1 };

    virtual ~OSSystemExtensionRequestDelegate() = default;
    virtual ReplacementAction actionForReplacingExtension(const OSSystemExtensionRequest& request,
                                                          const OSSystemExtensionProperties& existing,
                                                          const OSSystemExtensionProperties& replacement) = 0;
    virtual void requestNeedsUserApproval(const OSSystemExtensionRequest& request) = 0;
    virtual void requestDidFinishWithResult(const OSSystemExtensionRequest& request, long result) = 0;
    virtual void requestDidFailWithError(const OSSystemExtensionRequest& request, std::exception_ptr error) = 0;
    virtual void requestFoundProperties(const OSSystemExtensionRequest& request,
                                        const std::vector<OSSystemExtensionProperties>& properties) = 0;
};

class OSSystemExtensionRequest : public std::enable_shared_from_this<OSSystemExtensionRequest> {
public:
    enum class Kind { activation, deactivation, properties };

    static std::shared_ptr<OSSystemExtensionRequest> make(Kind kind, std::string identifier, QueuePtr queue);

    Kind kind() const { return kind_; }
    const std::string& identifier() const { return identifier_; }
    const QueuePtr& queue() const { return queue_; }
    // Held weakly; answers go to it on the request's queue.
    void setDelegate(std::weak_ptr<OSSystemExtensionRequestDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<OSSystemExtensionRequestDelegate> delegate() const { return delegate_.lock(); }

private:
    OSSystemExtensionRequest(Kind kind, std::string identifier, QueuePtr queue)
        : kind_(kind), identifier_(std::move(identifier)), queue_(std::move(queue)) {}
    Kind kind_;
    std::string identifier_;
    QueuePtr queue_;
    std::weak_ptr<OSSystemExtensionRequestDelegate> delegate_;
};

class OSSystemExtensionManager {
public:
    // The installed extensions' folder: $VELMORA_EXTENSIONS_DIR, else <libexec>/velmora/SystemExtensions.
    static std::filesystem::path extensionsFolder();
    static OSSystemExtensionManager& shared();

    // Answers on the request's queue; the request is kept until it has answered.
    void submitRequest(const std::shared_ptr<OSSystemExtensionRequest>& request);

    // The check activation makes: none when the program may run as the extension, else the error.
    static std::optional<OSSystemExtensionError> checkInstalledProgram(const std::filesystem::path& program);
};

// The extension bundles installed with the application: the folder's entries that are not
// hidden, in name order. Throws std::filesystem::filesystem_error when it cannot be listed.
std::vector<std::filesystem::path> systemExtensionEntries(const std::filesystem::path& folder);
// The bundle at an entry: the file name as identifier, the application's versions.
std::optional<SystemExtensionBundle> systemExtensionBundle(const std::filesystem::path& entry);

} // namespace platform
