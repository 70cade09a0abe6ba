/*
 * Makes a test certificate authority and a server certificate signed by it, and writes both and
 * the server's key as PEM files into a temporary folder that lives as long as the object. The
 * options choose the server's name, alternative names and validity, so expired or mismatched
 * certificates can be made too. Both are built by the same helper and then given an issuer,
 * extensions and, last, a signature. The server's public key and certificate are also kept in
 * memory as DER. The authority's private key is not written out.
 */
#include "testsupport/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace testsupport {

namespace {

// Deleters for the smart pointers below, so a check that throws halfway still frees the OpenSSL
// objects.
struct KeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
struct CertFree { void operator()(X509* cert) const { X509_free(cert); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

// The context tells OpenSSL where to take derived values from: the subject key identifier from
// cert, the authority key identifier from issuer. For a self-signed certificate the two are the
// same. X509_add_ext stores a copy, so the extension is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// Returns a certificate without issuer, extensions or signature; the caller adds them in that
// order.
Cert makeCertificate(EVP_PKEY* key, const std::string& commonName, long serial, long fromDays, long untilDays) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Times are offsets from now in days of 86400 seconds: -1 starts validity yesterday, and a
    // negative untilDays makes a certificate that has already expired.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), untilDays * 86400);
    X509_set_pubkey(cert.get(), key);
    // This name still belongs to the certificate, so the entries are added in place and it must
    // not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Velmora tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

void writeFile(const std::filesystem::path& path, const std::function<int(FILE*)>& writer) {
    FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "open file");
    int ok = writer(file);
    // Closed before the result is checked, so a failed write does not leave the file open.
    std::fclose(file);
    check(ok == 1, "write PEM");
}

// Takes over a buffer that OpenSSL allocated: the bytes are copied out and the buffer is freed, so
// the caller must not use it again.
std::string der(int length, unsigned char* bytes) {
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    OPENSSL_free(bytes);
    return out;
}

} // namespace

TestCertificates::TestCertificates() : TestCertificates(Options{}) {}

TestCertificates::TestCertificates(Options options) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-certs-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    folder_ = pattern;
    caCertificate_ = folder_ / "ca.pem";
    serverCertificate_ = folder_ / "server.pem";
    serverKey_ = folder_ / "server-key.pem";

    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    check(caKey && serverKey, "key generation");

    // Shared by all objects in the process, so serial numbers do not repeat: the first object uses
    // 1001 and 1002, the next 1003 and 1004.
    static long serial = 1000;
    Cert ca = makeCertificate(caKey.get(), "Velmora Test CA", ++serial, -1, 365);
    // Its own subject as issuer makes the certificate self-signed.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Needed before the server's extensions are made, because the server's authority key
    // identifier is taken from this one.
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // The signature covers all fields, so it comes after the last change. X509_sign returns the
    // signature's size, hence the test for more than 0.
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "sign CA");

    Cert server = makeCertificate(serverKey.get(), options.commonName, ++serial, options.serverValidFromDays,
                                  options.serverValidUntilDays);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    std::string altNames;
    // Joins the entries with commas, with none before the first: names "a.test" and "b.test" give
    // "DNS:a.test,DNS:b.test", and IP entries follow.
    for (const auto& dns : options.dnsNames) altNames += (altNames.empty() ? "" : ",") + std::string("DNS:") + dns;
    for (const auto& ip : options.ipAddresses) altNames += (altNames.empty() ? "" : ",") + std::string("IP:") + ip;
    addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    // "always" makes this step fail if the authority has no key identifier, instead of leaving it
    // out.
    addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    // With no names at all the extension is left out, as OpenSSL cannot build one from an empty
    // text.
    if (!altNames.empty()) addExtension(server.get(), ca.get(), NID_subject_alt_name, altNames);
    check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "sign server");

    writeFile(caCertificate_, [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
    writeFile(serverCertificate_, [&](FILE* f) { return PEM_write_X509(f, server.get()); });
    writeFile(serverKey_, [&](FILE* f) {
        return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    // Leaves the private key readable and writable by its owner alone.
    std::filesystem::permissions(serverKey_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A null pointer makes i2d allocate the buffer itself, which der() then frees. It is set to
    // null again before the second use, or i2d would write through the freed pointer.
    unsigned char* bytes = nullptr;
    // Encodes the whole public key structure, algorithm included, and not just the bare key bits.
    int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(server.get()), &bytes);
    check(length > 0, "public key DER");
    serverPublicKeyDER_ = der(length, bytes);
    bytes = nullptr;
    length = i2d_X509(server.get(), &bytes);
    check(length > 0, "certificate DER");
    serverCertificateDER_ = der(length, bytes);
}

TestCertificates::~TestCertificates() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

} // namespace testsupport
