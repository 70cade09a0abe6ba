#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A throwaway certificate authority and one server certificate it signed, made at test
// time with OpenSSL (EC P-256) and written as PEM files into a private temp folder that
// goes away with the object. Clients trust caCertificate(); servers use serverCertificate()
// and serverKey().
class TestCertificates {
public:
    struct Options {
        std::string commonName = "localhost";
        std::vector<std::string> dnsNames{"localhost"};
        std::vector<std::string> ipAddresses{"127.0.0.1", "0:0:0:0:0:0:0:1"};
        // Validity of the server certificate relative to now, in days (negative: in the past).
        long serverValidFromDays = -1;
        long serverValidUntilDays = 30;
    };

    TestCertificates();
    explicit TestCertificates(Options options);
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::filesystem::path& caCertificate() const { return caCertificate_; }
    const std::filesystem::path& serverCertificate() const { return serverCertificate_; }
    const std::filesystem::path& serverKey() const { return serverKey_; }
    // The server certificate's public key as DER SubjectPublicKeyInfo, the form pin checks compare.
    const std::string& serverPublicKeyDER() const { return serverPublicKeyDER_; }
    // The server certificate in DER form.
    const std::string& serverCertificateDER() const { return serverCertificateDER_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path caCertificate_;
    std::filesystem::path serverCertificate_;
    std::filesystem::path serverKey_;
    std::string serverPublicKeyDER_;
    std::string serverCertificateDER_;
};

} // namespace testsupport
