#pragma once

#include "testsupport/LoopbackHttpService.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// A stand-in of the Velmora service on loopback, for trying the application without an
// account: one HTTPS service under a throwaway CA answering the sign-in and API requests
// of one organization ("demo") with one member, and a plain-HTTP web sign-in page on
// loopback that sends the browser on to "velmora://auth?exchange_token=…". Tokens,
// exchange tokens and (unless given) the member's password are made at random now; nothing
// is stored here (a caller that keeps a session hears of each token pair).
class LocalService {
public:
    // A gateway as the server list gives it.
    struct Gateway {
        std::string technology;   // "openvpn_udp", "openvpn_tcp", "ikev2_ipsec" or "ferrowave"
        std::string address;
        std::string hostname;
        std::string serverKey;    // Ferrowave: the gateway's public key (base64)
        std::string localAddress; // Ferrowave: the member's inner address
    };
    struct Options {
        std::string organization = "demo";
        std::string email = "member@demo.velmora.test";
        // The identity provider whose page the web sign-in stands in for, as the method's
        // raw value ("google", "azure_ad", "okta", "one_login", "jumpcloud"). The service
        // announces it among the organization's methods and the application titles its
        // button after it, so the page names the same provider: the button and the page
        // the member then sees agree.
        std::string webSignInMethod = "google";
        // The member's credentials for the gateways (OpenVPN, IKEv2).
        std::string serviceUsername;
        std::string servicePassword;
        std::vector<Gateway> gateways;
        // The address insights answer for a member ("ip", "protected" true, and the member's
        // location): the lab gateway's, by which a connected member's traffic leaves. No
        // insights when empty.
        std::string publicAddress;
        // Called with a member's uploaded Ferrowave public key (base64), on a service thread.
        std::function<bool(const std::string& publicKeyBase64)> ferrowaveKeyUploaded;
        // Told of what happens (a sign-in, a refused password, a key), on a service thread.
        std::function<void(const std::string& line)> report;
        // A network namespace the caller made, to serve in instead of the caller's own (needs
        // root): the application then runs in that namespace too.
        std::string networkNamespace;
        // Keeps every request to the service, for tests that check what the application asked.
        bool recordRequests = false;
        // A session taken as signed in from the start (the tokens of a seeded home, or of a
        // kept one), when both are set.
        std::string accessToken;
        std::string renewToken;
        // The member's password; made at random when empty.
        std::string password;
        // Told of every pair of tokens it hands out (a sign-in, a renewal), on a service
        // thread, so that a kept home's session can be taken as signed in by the next run.
        std::function<void(const std::string& accessToken, const std::string& renewToken)> tokensIssued;
    };

    explicit LocalService(Options options);
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    // "https://127.0.0.1:<port>": the sign-in, API and analytics address alike.
    std::string serviceURL() const;
    std::string signInPageURL() const;
    const std::filesystem::path& caCertificate() const { return certificates_->caCertificate(); }
    const std::string& organization() const { return options_.organization; }
    const std::string& email() const { return options_.email; }
    const std::string& password() const { return password_; }
    // Completed sign-ins (e-mail or web) so far.
    int signIns() const;
    // The HTTPS service itself: routes a test scripts there answer before the stand-in's own,
    // and its recorded requests (with recordRequests) are what the application asked.
    LoopbackHttpService& service() { return *service_; }

    // Where the stand-in places every gateway server (Berlin) and the member (Potsdam, about
    // 27 km away): the address insights and an open connection's location carry the member's.
    static constexpr double gatewayLatitude = 52.52;
    static constexpr double gatewayLongitude = 13.405;
    static constexpr double memberLatitude = 52.39;
    static constexpr double memberLongitude = 13.065;
    // The bodies the routes answer with: the server list (the organization's "private"
    // bundle holding the lab gateway), the address insights, and an open connection's location.
    std::string serverBundles() const;
    std::string insights() const;
    static std::string memberLocation();

private:
    ScriptedResponse handle(const RecordedRequest& request);
    ScriptedResponse handlePage(const RecordedRequest& request);
    ScriptedResponse issueTokens();
    void report(const std::string& line) const;
    bool authorized(const RecordedRequest& request) const;

    Options options_;
    std::string password_;
    std::shared_ptr<TestCertificates> certificates_;
    std::unique_ptr<LoopbackHttpService> service_;
    std::unique_ptr<LoopbackHttpService> page_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> challengeByState_;
    std::map<std::string, std::string> challengeByExchangeToken_;
    std::set<std::string> accessTokens_;
    std::set<std::string> renewTokens_;
    int signIns_ = 0;

    // The push opt-in, the connection report and the smart-access name, once the service's
    // checks have passed; nothing for any other request.
    std::optional<ScriptedResponse> deviceRequest(const RecordedRequest& request);
    std::map<std::string, std::string> smartAccessNames_;  // by device identifier
};

} // namespace testsupport
