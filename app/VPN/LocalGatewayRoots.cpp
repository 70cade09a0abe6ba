#include "VPN/LocalGatewayRoots.h"

#include "IKEv2NetworkSDK/ServerValidator.h"
#include "platform/tunnels/NEIKEv2Backend.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace velmora {

namespace {

constexpr std::size_t maximumFileBytes = 1024 * 1024;
constexpr const char* staticKeyBegin = "-----BEGIN OpenVPN Static key V1-----";
constexpr const char* staticKeyEnd = "-----END OpenVPN Static key V1-----";
// An OpenVPN static key is 2048 bits, 256 bytes in hex.
constexpr std::size_t staticKeyHexDigits = 512;

using BIOPointer = std::unique_ptr<BIO, decltype(&BIO_free)>;
using X509Pointer = std::unique_ptr<X509, decltype(&X509_free)>;

std::string readBounded(const std::filesystem::path& file, const char* what) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec || !std::filesystem::is_regular_file(file, ec)) throw LocalGatewayRootsError(std::string(what) + " cannot be read");
    if (size > maximumFileBytes) throw LocalGatewayRootsError(std::string(what) + " is too large");
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) throw LocalGatewayRootsError(std::string(what) + " cannot be read");
    return text.str();
}

std::vector<X509Pointer> certificatesIn(const std::string& text) {
    std::vector<X509Pointer> certificates;
    BIOPointer bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    if (!bio) return certificates;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certificates.emplace_back(certificate, &X509_free);
    }
    ERR_clear_error();  // the end of the text reads as an error
    return certificates;
}

std::string pem(X509* certificate) {
    BIOPointer out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!out || PEM_write_bio_X509(out.get(), certificate) != 1) throw LocalGatewayRootsError("a certificate cannot be encoded");
    char* data = nullptr;
    long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::vector<std::uint8_t> der(X509* certificate) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate, &out);
    if (length <= 0) throw LocalGatewayRootsError("a certificate cannot be encoded");
    std::vector<std::uint8_t> bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

bool isHexLine(const std::string& line) {
    return !line.empty() && line.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

} // namespace

std::string LocalGatewayRoots::certificatesOnly(const std::string& text) {
    auto certificates = certificatesIn(text);
    if (certificates.empty()) throw LocalGatewayRootsError("no PEM certificate");
    std::string out;
    for (const auto& certificate : certificates) out += pem(certificate.get());
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string LocalGatewayRoots::staticKeyOnly(const std::string& text) {
    std::istringstream lines(text);
    std::string out;
    std::size_t digits = 0;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!inside) {
            inside = line == staticKeyBegin;
            if (inside) out = std::string(staticKeyBegin) + "\n";
            continue;
        }
        if (line == staticKeyEnd) {
            if (digits != staticKeyHexDigits) break;
            return out + staticKeyEnd;
        }
        if (!isHexLine(line)) break;
        digits += line.size();
        out += line + "\n";
    }
    throw LocalGatewayRootsError("no whole OpenVPN static key");
}

LocalGatewayRoots LocalGatewayRoots::load(const LocalServiceSetting::Lab& lab) {
    auto refuse = [](const char* key, const LocalGatewayRootsError& error) {
        return LocalGatewayRootsError(std::string("\"") + key + "\": " + error.what());
    };
    LocalGatewayRoots roots;
    try {
        roots.openVPN.certificateAuthority = certificatesOnly(readBounded(lab.openVPNCACertificate, "the file"));
    } catch (const LocalGatewayRootsError& error) {
        throw refuse("openvpn_ca", error);
    }
    try {
        roots.openVPN.tlsAuthKey = staticKeyOnly(readBounded(lab.openVPNTLSAuthKey, "the file"));
    } catch (const LocalGatewayRootsError& error) {
        throw refuse("openvpn_tls_auth", error);
    }
    try {
        auto certificates = certificatesIn(readBounded(lab.ikev2RootCertificate, "the file"));
        if (certificates.size() != 1) throw LocalGatewayRootsError("not exactly one PEM certificate");
        roots.ikev2RootPEM = pem(certificates.front().get());
        roots.ikev2RootDER = der(certificates.front().get());
    } catch (const LocalGatewayRootsError& error) {
        throw refuse("ikev2_root", error);
    }
    return roots;
}

void LocalGatewayRoots::trustIKEv2Root() const {
    platform::NEIKEv2Backend::setTrustedRoot(std::vector<std::uint8_t>(ikev2RootPEM.begin(), ikev2RootPEM.end()));
    ikev2::ServerValidator::setLocalAnchorCertificate(ikev2RootDER);
}

} // namespace velmora
