#pragma once

#include "platform/http/HttpSession.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

// What a TLS server presented: its leaf certificate's public key (DER SubjectPublicKeyInfo).
struct ServerTrust {
    std::optional<std::string> leafPublicKeyDER;

    // From the leaf certificate in DER form; no key when the bytes are no certificate.
    static ServerTrust fromCertificateDER(const std::string& certificateDER);
};

// Accepts a server whose leaf public key equals the key of the bundled DER certificate.
// Nothing else of the server is looked at; the file is read afresh on every call.
class SSLCertificateValidator {
public:
    // Calls the completion exactly once, before returning.
    static void validate(const std::filesystem::path& localCertificate, const ServerTrust& serverTrust,
                         const std::function<void(bool)>& completion);
    static bool validate(const std::filesystem::path& localCertificate, const ServerTrust& serverTrust);

    // The HTTP layer's pin hook over the same check.
    static platform::HttpServerKeyCheck serverKeyCheck(std::filesystem::path localCertificate);

    // The public key (DER SubjectPublicKeyInfo) of a DER certificate.
    static std::optional<std::string> publicKeyOfCertificateDER(const std::string& certificateDER);
};

} // namespace velmora
