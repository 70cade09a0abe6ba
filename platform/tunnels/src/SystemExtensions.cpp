/*
 * Finds provider programs in the extensions folder, checks that root alone controls them and
 * answers requests about them. submitRequest() puts the work on the request's own queue, where
 * checkInstalledProgram() runs first and its result, together with the kind of request, decides
 * which delegate callback is made. Activation installs nothing and deactivation is refused, since
 * the program is removed with its package. The functions that list and describe entries stand
 * apart and do no such check.
 */
#include "platform/tunnels/SystemExtensions.h"

#include "platform/base/BundleInfo.h"
#include "platform/system/DaemonInstaller.h"
#include "platform/tunnels/NETunnelServiceClient.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#ifndef VELMORA_EXTENSIONS_DIR_DEFAULT
#define VELMORA_EXTENSIONS_DIR_DEFAULT "/usr/libexec/velmora"
#endif

namespace platform {

std::shared_ptr<OSSystemExtensionRequest> OSSystemExtensionRequest::make(Kind kind, std::string identifier, QueuePtr queue) {
    return std::shared_ptr<OSSystemExtensionRequest>(new OSSystemExtensionRequest(kind, std::move(identifier), std::move(queue)));
}

std::filesystem::path OSSystemExtensionManager::extensionsFolder() {
    const char* configured = std::getenv("VELMORA_EXTENSIONS_DIR");
    // An empty variable counts as unset. A set one is the whole path: "SystemExtensions" is
    // appended to the built-in default alone.
    if (configured && *configured) return configured;
    return std::filesystem::path(VELMORA_EXTENSIONS_DIR_DEFAULT) / "SystemExtensions";
}

OSSystemExtensionManager& OSSystemExtensionManager::shared() {
    static OSSystemExtensionManager manager;
    return manager;
}

// Throws std::filesystem::filesystem_error when the folder cannot be opened. Directory order is
// unspecified, so the sort gives callers a stable list.
std::vector<std::filesystem::path> systemExtensionEntries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        auto name = entry.path().filename().string();
        if (!name.empty() && name[0] != '.') entries.push_back(entry.path());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Returns nullopt when the entry is missing or cannot be examined. The versions are BundleInfo's,
// not read from the entry itself.
std::optional<SystemExtensionBundle> systemExtensionBundle(const std::filesystem::path& entry) {
    std::error_code error;
    if (!std::filesystem::exists(entry, error)) return std::nullopt;
    SystemExtensionBundle bundle;
    bundle.url = entry;
    auto name = entry.filename().string();
    if (!name.empty()) bundle.bundleIdentifier = name;
    bundle.shortVersionString = BundleInfo::shortVersion;
    bundle.bundleVersion = BundleInfo::buildVersion;
    return bundle;
}

// Returns nullopt when the program passes, else the first problem met. extensionNotFound has to
// stay distinct from the other codes, since submitRequest() takes it as "not installed" when asked
// for properties.
std::optional<OSSystemExtensionError> OSSystemExtensionManager::checkInstalledProgram(const std::filesystem::path& program) {
    auto rootOnly = [](const struct stat& st) { return st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH)); };
    std::error_code error;
    // Symlinks are resolved first, so owner, mode and parent folders are those of the file that is
    // really there.
    auto real = std::filesystem::canonical(program, error);
    struct stat st {};
    if (error || ::stat(real.c_str(), &st) != 0)
        return OSSystemExtensionError(OSSystemExtensionError::extensionNotFound, "The provider program is not installed: " + program.string());
    if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
        return OSSystemExtensionError(OSSystemExtensionError::validationFailed, "The provider program is not an executable file: " + real.string());
    if (!rootOnly(st))
        return OSSystemExtensionError(OSSystemExtensionError::codeSignatureInvalid,
                                      "The provider program must be owned by root and writable by nobody else: " + real.string());
    // Every folder above it likewise: whoever may write one of them may swap the program.
    // A sticky folder such as /tmp lets nobody else rename or remove root's entries in it.
    for (auto folder = real.parent_path();; folder = folder.parent_path()) {
        struct stat dir {};
        const bool readable = ::stat(folder.c_str(), &dir) == 0;
        // The sticky exception holds for higher folders alone. With /tmp at mode 1777, /tmp/a/prog
        // can pass if /tmp/a is root's with mode 0755, but /tmp/prog cannot.
        const bool ownFolder = folder == real.parent_path();
        const bool stickyRoot = dir.st_uid == 0 && (dir.st_mode & S_ISVTX);
        // readable must be tested: after a failed stat the zeroed struct would look like root's
        // folder with no write bits.
        if (!readable || !(rootOnly(dir) || (!ownFolder && stickyRoot)))
            return OSSystemExtensionError(OSSystemExtensionError::codeSignatureInvalid,
                                          "The provider program's folder must be owned by root and writable by nobody else: " +
                                              folder.string());
        // The root folder is checked too before the loop ends; its parent_path() is itself, so
        // without this the loop would not stop.
        if (folder == folder.root_path()) break;
    }
    return std::nullopt;
}

void OSSystemExtensionManager::submitRequest(const std::shared_ptr<OSSystemExtensionRequest>& request) {
    // The captured shared_ptr keeps the request alive until the block has run.
    request->queue()->async([request] {
        auto delegate = request->delegate();
        // With no delegate the request ends unanswered.
        if (!delegate) return;
        const auto program = extensionsFolder() / request->identifier();
        auto problem = checkInstalledProgram(program);
        switch (request->kind()) {
        case OSSystemExtensionRequest::Kind::activation:
            if (problem) delegate->requestDidFailWithError(*request, std::make_exception_ptr(*problem));
            else delegate->requestDidFinishWithResult(*request, static_cast<long>(OSSystemExtensionRequestDelegate::Result::completed));
            return;
        case OSSystemExtensionRequest::Kind::deactivation:
            delegate->requestDidFailWithError(
                *request, std::make_exception_ptr(OSSystemExtensionError(
                              OSSystemExtensionError::forbiddenBySystemPolicy,
                              "The provider program is removed with the application's package, not on its own")));
            return;
        case OSSystemExtensionRequest::Kind::properties: {
            std::vector<OSSystemExtensionProperties> records;
            if (problem && problem->code() == OSSystemExtensionError::extensionNotFound) {
                // Not being installed is an answer, not a failure: the list is empty.
                delegate->requestFoundProperties(*request, records);
                return;
            }
            // The provider runs only inside the tunnel service: while nothing answers on the
            // service's socket the extension is installed but off, as a disabled one is.
            const auto service = DaemonInstaller::reach(NETunnelServiceClient::defaultSocketPath());
            // A forbidden service is an error only for a program that passed the check; one that
            // failed is listed as disabled.
            if (!problem && service == DaemonInstaller::Reach::forbidden) {
                delegate->requestDidFailWithError(
                    *request, std::make_exception_ptr(OSSystemExtensionError(
                                  OSSystemExtensionError::authorizationRequired,
                                  "This session may not reach the tunnel service; log out and in again")));
                return;
            }
            OSSystemExtensionProperties record;
            record.bundleIdentifier = request->identifier();
            record.bundleVersion = BundleInfo::buildVersion;
            record.bundleShortVersion = BundleInfo::shortVersion;
            record.isEnabled = !problem && service == DaemonInstaller::Reach::listening;
            records.push_back(record);
            delegate->requestFoundProperties(*request, records);
            return;
        }
        }
    });
}

} // namespace platform
