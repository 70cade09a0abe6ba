#include "API/SSLCertificateValidator.h"

#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"

#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velmora {

namespace {
void info(const std::string& line) { LogFactory::sharedLogger()->info(line); }

X509* parseCertificate(const std::string& der) {
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    if (certificate && cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        // Trailing bytes: not a DER certificate file.
        X509_free(certificate);
        return nullptr;
    }
    return certificate;
}

std::optional<std::string> publicKeyDER(X509* certificate) {
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (!key) return std::nullopt;
    unsigned char* buffer = nullptr;
    int length = i2d_PUBKEY(key, &buffer);
    if (length <= 0) return std::nullopt;
    std::string der(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(length));
    OPENSSL_free(buffer);
    return der;
}
} // namespace

std::optional<std::string> SSLCertificateValidator::publicKeyOfCertificateDER(const std::string& certificateDER) {
    X509* certificate = parseCertificate(certificateDER);
    if (!certificate) return std::nullopt;
    auto key = publicKeyDER(certificate);
    X509_free(certificate);
    return key;
}

ServerTrust ServerTrust::fromCertificateDER(const std::string& certificateDER) {
    return ServerTrust{SSLCertificateValidator::publicKeyOfCertificateDER(certificateDER)};
}

void SSLCertificateValidator::validate(const std::filesystem::path& localCertificate, const ServerTrust& serverTrust,
                                       const std::function<void(bool)>& completion) {
    std::ifstream file(localCertificate, std::ios::binary);
    if (!file) {
        info(std::string("[SSLValidator] Failed to get local certificate's data: ") +
             std::system_category().message(errno ? errno : ENOENT));
        completion(false);
        return;
    }
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        info("[SSLValidator] Failed to get local certificate's data: " + std::system_category().message(EIO));
        completion(false);
        return;
    }
    X509* certificate = parseCertificate(bytes);
    if (!certificate) {
        info("[SSLValidator] Failed to load local certificate");
        completion(false);
        return;
    }
    auto localKey = publicKeyDER(certificate);
    X509_free(certificate);
    if (!localKey) {
        info("[SSLValidator] Failed to extract public key from local certificate");
        completion(false);
        return;
    }
    if (serverTrust.leafPublicKeyDER && *serverTrust.leafPublicKeyDER == *localKey) {
        info("[SSLValidator] Certificate validation succeeded");
        completion(true);
    } else {
        info("[SSLValidator] Certificate validation failed");
        completion(false);
    }
}

bool SSLCertificateValidator::validate(const std::filesystem::path& localCertificate, const ServerTrust& serverTrust) {
    bool verdict = false;
    validate(localCertificate, serverTrust, [&verdict](bool trusted) { verdict = trusted; });
    return verdict;
}

platform::HttpServerKeyCheck SSLCertificateValidator::serverKeyCheck(std::filesystem::path localCertificate) {
    return [localCertificate = std::move(localCertificate)](const std::string&, const std::string& leafPublicKeyDER) {
        return validate(localCertificate, ServerTrust{leafPublicKeyDER});
    };
}

} // namespace velmora
