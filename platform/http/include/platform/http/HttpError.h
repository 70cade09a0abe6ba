#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Why an HTTP exchange produced no response. The numbers are the platform's URL-loading
// error codes that callers test for (-1009 offline, -1001 timed out ...), so a failed
// request's status reads the same everywhere.
enum class HttpErrorCode : int {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    httpTooManyRedirects = -1007,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    cannotDecodeContentData = -1016,
    dataLengthExceedsMaximum = -1103,
    secureConnectionFailed = -1200,
    serverCertificateHasBadDate = -1201,
    serverCertificateUntrusted = -1202,
    serverCertificateHasUnknownRoot = -1203,
    serverCertificateNotYetValid = -1204,
    clientCertificateRejected = -1205,
};

// A transport failure: the code, and what the HTTP library said about it.
class HttpError : public std::runtime_error {
public:
    HttpError(HttpErrorCode code, std::string detail);

    HttpErrorCode code() const { return code_; }
    int numericCode() const { return static_cast<int>(code_); }
    const std::string& detail() const { return detail_; }

    // The code for a libcurl result, the socket error behind it (0 when none) and the
    // certificate verification result (0 when none).
    static HttpErrorCode codeFor(int curlCode, long osErrno, long certificateVerifyResult);

private:
    HttpErrorCode code_;
    std::string detail_;
};

} // namespace platform
