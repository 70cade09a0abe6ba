/*
 * Translates a failed libcurl transfer into the program's own error codes and pairs such a code
 * with a text in an exception. In codeFor the curl code picks the case; the OS error and the
 * certificate verification result refine it only where the curl code covers several causes. Codes
 * without a case of their own become unknown.
 */
#include "platform/http/HttpError.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>

namespace platform {

// An empty detail gives what() a generated text with the number of the code, while detail_ stays
// empty. The base class is initialised before detail is moved into detail_, so it still reads the
// full string.
HttpError::HttpError(HttpErrorCode code, std::string detail)
    : std::runtime_error(detail.empty() ? "HTTP transport error " + std::to_string(static_cast<int>(code)) : detail),
      code_(code), detail_(std::move(detail)) {}

HttpErrorCode HttpError::codeFor(int curlCode, long osErrno, long certificateVerifyResult) {
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK: return HttpErrorCode::unknown;
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpErrorCode::unsupportedURL;
    case CURLE_URL_MALFORMAT: return HttpErrorCode::badURL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return HttpErrorCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        // ENETUNREACH or ENETDOWN points at this machine's network; another error, such as
        // ECONNREFUSED, is put down to the host.
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN) return HttpErrorCode::notConnectedToInternet;
        return HttpErrorCode::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorCode::timedOut;
    case CURLE_TOO_MANY_REDIRECTS: return HttpErrorCode::httpTooManyRedirects;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN) return HttpErrorCode::notConnectedToInternet;
        return HttpErrorCode::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return HttpErrorCode::badServerResponse;
    case CURLE_BAD_CONTENT_ENCODING: return HttpErrorCode::cannotDecodeContentData;
    case CURLE_FILESIZE_EXCEEDED: return HttpErrorCode::dataLengthExceedsMaximum;
    case CURLE_ABORTED_BY_CALLBACK: return HttpErrorCode::cancelled;
    case CURLE_PEER_FAILED_VERIFICATION:
        // X509_V_ERR_CERT_HAS_EXPIRED gives serverCertificateHasBadDate, whereas a host name
        // mismatch has no case here and falls to serverCertificateUntrusted.
        switch (certificateVerifyResult) {
        case X509_V_ERR_CERT_HAS_EXPIRED: return HttpErrorCode::serverCertificateHasBadDate;
        case X509_V_ERR_CERT_NOT_YET_VALID: return HttpErrorCode::serverCertificateNotYetValid;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT: return HttpErrorCode::serverCertificateHasUnknownRoot;
        default: return HttpErrorCode::serverCertificateUntrusted;
        }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CACERT_BADFILE: return HttpErrorCode::secureConnectionFailed;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CLIENTCERT: return HttpErrorCode::clientCertificateRejected;
    default: return HttpErrorCode::unknown;
    }
}

} // namespace platform
