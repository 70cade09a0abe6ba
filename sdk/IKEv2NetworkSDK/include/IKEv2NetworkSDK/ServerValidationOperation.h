#pragma once

#include "platform/base/CodedError.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ikev2 {

class ServerValidator;

// One check that the gateway at an address belongs to the service: a TLS connection to
// "https://<address>:4443/cert" whose certificate chain must be trusted with the stored
// root as the only trusted root and must end in exactly that root. No request is sent:
// the handshake alone decides. The check always ends, at the latest after its time-out
// (serverUnreachable). "127.0.0.1" is exempt.
class ServerValidationOperation : public std::enable_shared_from_this<ServerValidationOperation> {
public:
    enum class Exception {
        invalidServerIdentity,
        missingValidationUrl,
        missingLocalKey,
        missingLocalAnchorCert,
        missingServerIdentity,
        serverUnreachable,
    };
    class Error : public platform::CodedError {
    public:
        Error(Exception exception, std::optional<std::string> trustError = std::nullopt);
        Exception exception() const { return exception_; }
        // The trust evaluation's own error, for invalidServerIdentity when the evaluation failed.
        const std::optional<std::string>& trustError() const { return trustError_; }

    private:
        Exception exception_;
        std::optional<std::string> trustError_;
    };

    struct Result {
        bool success = false;
        std::exception_ptr error;  // an Error when not success
        std::string description() const;
    };
    using Completion = std::function<void(const Result&)>;

    // Creates the operation and starts it at once. The exempt address and an address that
    // forms no URL finish during creation, on the creating thread; everything else finishes
    // on a thread of the shared pool.
    static std::shared_ptr<ServerValidationOperation> make(std::string serverIp, Completion completion,
                                                           std::weak_ptr<ServerValidator> delegate);
    ~ServerValidationOperation();

    const std::string& serverIp() const { return serverIp_; }
    bool isFinished() const;

private:
    ServerValidationOperation(std::string serverIp, Completion completion, std::weak_ptr<ServerValidator> delegate);
    void start();
    // `socket`: the connection to a gateway named by an address, begun by start() (-1 when
    // it could not be begun); `literal` false for a name, which libcurl finds and connects.
    void run(std::string url, double timeout, int socket, bool literal);
    void finish(const Result& result);

    std::weak_ptr<ServerValidator> delegate_;
    std::string serverIp_;
    mutable std::mutex mutex_;
    Completion completionHandler_;
    bool finished_ = false;
};

} // namespace ikev2
