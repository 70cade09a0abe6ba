/*
 * Answers the application's API and shows the web sign-in page from two loopback HTTP services,
 * keeping its state in memory. handle() serves the routes that need no token, then checks
 * authorization and the request rules, then tries deviceRequest() and the remaining routes. A web
 * sign-in starts at /v2/oauth, which files the client's challenge under a random state;
 * handlePage() trades that state for an exchange token once the password is right, and
 * /v2/oauth/exchange trades the token and the matching verifier for access and renew tokens.
 * Worker threads of both services share the maps and token sets, which mutex_ guards.
 */
#include "testsupport/LocalService.h"

#include "testsupport/FormFields.h"
#include "testsupport/ServiceRequestRules.h"

#include "platform/base/Crypto.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <ctime>
#include <optional>
#include <span>

namespace testsupport {

namespace {

using Json = nlohmann::json;

// The text is twice as long as the byte count: the 16-byte state has 32 characters, within the 64
// that isHex() accepts.
std::string randomHex(std::size_t bytes) { return platform::Crypto::hex(platform::Crypto::randomBytes(bytes)); }

ScriptedResponse json(int status, const Json& body) { return ScriptedResponse::json(status, body.dump()); }

// The service's error form; the application maps the code.
ScriptedResponse error(int status, int code, const std::string& message) {
    return json(status, Json{{"code", code}, {"message", message}});
}

ScriptedResponse html(int status, const std::string& body) {
    ScriptedResponse response;
    response.status = status;
    response.body = body;
    response.contentType = "text/html; charset=utf-8";
    return response;
}

// Parsing runs with exceptions off, so bad JSON gives a discarded value instead of a throw. Arrays
// and plain values are turned away too, which lets text() look up keys without a check.
std::optional<Json> parseBody(const RecordedRequest& request) {
    auto body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    return body;
}

// A missing key and a value that is not a string both read as empty, so callers need one test for
// either case.
std::string text(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Both kinds of quote are replaced as well, so the result can stand in an attribute value as well
// as in running text.
std::string escapeHTML(const std::string& raw) {
    std::string out;
    for (char c : raw) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Accepts 1 to 64 lower-case hex digits; an empty value fails, which also covers a missing state.
bool isHex(const std::string& value) {
    return !value.empty() && value.size() <= 64 &&
           value.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The PKCE check: the challenge is the standard Base64 of the SHA-256 of the verifier's bytes.
bool verifierMatches(const std::string& verifier, const std::string& challenge) {
    // The hash runs over the decoded bytes, not over the verifier's text, so a client has to hash
    // the same bytes to arrive at the challenge.
    auto bytes = platform::Crypto::base64Decode(verifier);
    // An undecodable or empty verifier is refused before hashing.
    if (!bytes || bytes->empty()) return false;
    auto digest = platform::Crypto::sha256(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
    return platform::Crypto::base64Encode(std::span<const std::uint8_t>(digest.data(), digest.size())) == challenge;
}

// The provider a web sign-in method names, as the application's button names it.
std::string providerName(const std::string& method) {
    if (method == "google") return "Google";
    if (method == "azure_ad") return "Microsoft Entra ID";
    if (method == "okta") return "Okta";
    if (method == "one_login") return "OneLogin";
    if (method == "jumpcloud") return "JumpCloud";
    // A method without a display name here is shown under its own identifier.
    return method;
}

// The state travels in a hidden field, so the POST can find the sign-in that the GET belonged to.
// An empty message leaves the error paragraph out. The values passed in go through escapeHTML(),
// the provider once at the top because it is used several times.
std::string signInPage(const std::string& organization, const std::string& method, const std::string& state,
                       const std::string& message) {
    const std::string provider = escapeHTML(providerName(method));
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in with " + provider + " to " +
           escapeHTML(organization) +
           "</title><style>body{font-family:sans-serif;background:#242a33;color:#fff;display:flex;justify-content:center;"
           "padding-top:10vh}form{display:flex;flex-direction:column;gap:10px;width:300px}input{padding:8px}"
           "button{padding:10px;background:#3b82f6;color:#fff;border:0}.error{color:#f87171}</style></head><body>"
           "<form method=\"post\" action=\"/signin\"><h2>Sign in with " + provider + "</h2><p>to " +
           escapeHTML(organization) + "</p>" + (message.empty() ? "" : "<p class=\"error\">" + escapeHTML(message) + "</p>") +
           "<input type=\"hidden\" name=\"state\" value=\"" + escapeHTML(state) +
           "\"><input name=\"email\" type=\"email\" placeholder=\"E-mail\" autofocus>"
           "<input name=\"password\" type=\"password\" placeholder=\"Password\"><button type=\"submit\">Sign in</button>"
           "<p>Local stand-in for " + provider + "'s sign-in page: the member and password are printed by velmora-local.</p>"
           "</form></body></html>";
}

// Opens the velmora:// address at once, and keeps a link to it for a browser that asks first.
std::string signedInPage(const std::string& handOver) {
    // Escaped once for both uses below, the refresh address and the link, which are attribute
    // values.
    const std::string address = escapeHTML(handOver);
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Signed in</title>"
           "<meta http-equiv=\"refresh\" content=\"0;url=" + address + "\">"
           "<style>body{font-family:sans-serif;background:#242a33;color:#fff;display:flex;justify-content:center;"
           "padding-top:10vh}main{width:300px}a{color:#93c5fd}</style></head><body><main><h2>Signed in</h2>"
           "<p>You may return to Velmora now; you can close this tab.</p>"
           "<p>If Velmora did not open, <a href=\"" + address + "\">open Velmora</a>.</p></main></body></html>";
}

// Gives UTC, not local time. The text has 19 characters, so the buffer has room to spare. gmtime_r
// writes to our own struct, so worker threads do not share a result.
std::string serviceDate(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return buffer;
}

} // namespace

LocalService::LocalService(Options options) : options_(std::move(options)) {
    // Easy to type, hard to guess: four groups of four lower-case letters and digits.
    const char* alphabet = "abcdefghjkmnpqrstuvwxyz23456789";
    password_ = options_.password;
    // Runs only when no password was given. A dash goes in before characters 4, 8 and 12, so the
    // 16 characters become 19. The 31 is the length of the alphabet, which has no i, l, o, 0 or 1;
    // the two must change together.
    for (int i = 0; options_.password.empty() && i < 16; ++i) {
        if (i > 0 && i % 4 == 0) password_.push_back('-');
        password_.push_back(alphabet[platform::Crypto::uniformBelow(31)]);
    }
    // Preset tokens count only as a pair; one without the other is ignored. They do not raise
    // signIns_.
    if (!options_.accessToken.empty() && !options_.renewToken.empty()) {
        accessTokens_.insert(options_.accessToken);
        renewTokens_.insert(options_.renewToken);
    }
    certificates_ = std::make_shared<TestCertificates>();
    LoopbackHttpService::Options serviceOptions;
    serviceOptions.https = true;
    serviceOptions.certificates = certificates_;
    // Each connection a client keeps open holds a worker for up to the 30 s keep-alive, and
    // the program keeps many: every API manager has a session of its own with up to six
    // connections (about a dozen sessions). With fewer workers than that, a new connection's
    // request waits for an idle one to time out (a sign-in's services came 26 s late).
    serviceOptions.workerThreads = 96;
    serviceOptions.recordRequests = options_.recordRequests;
    serviceOptions.networkNamespace = options_.networkNamespace;
    service_ = std::make_unique<LoopbackHttpService>(serviceOptions);
    // The handler holds a bare pointer to this object, so the service must not outlive it.
    service_->setFallback([this](const RecordedRequest& request) { return handle(request); });
    LoopbackHttpService::Options pageOptions;
    pageOptions.workerThreads = 4;
    pageOptions.recordRequests = false;
    pageOptions.networkNamespace = options_.networkNamespace;
    page_ = std::make_unique<LoopbackHttpService>(pageOptions);
    page_->setFallback([this](const RecordedRequest& request) { return handlePage(request); });
}

// Both services call back into this object, so they are ended here, while the mutex, maps and
// token sets they use still exist.
LocalService::~LocalService() {
    page_.reset();
    service_.reset();
}

std::string LocalService::serviceURL() const { return "https://127.0.0.1:" + std::to_string(service_->port()); }

std::string LocalService::signInPageURL() const { return page_->baseURL() + "/signin"; }

int LocalService::signIns() const {
    std::lock_guard lock(mutex_);
    return signIns_;
}

// Takes mutex_ itself, so callers must have let go of it first. The sign-in count goes up here for
// every way of getting tokens, which is why a renewal takes one off beforehand.
ScriptedResponse LocalService::issueTokens() {
    std::string access = randomHex(24);
    std::string renew = randomHex(24);
    {
        std::lock_guard lock(mutex_);
        accessTokens_.insert(access);
        renewTokens_.insert(renew);
        ++signIns_;
    }
    // Called after the lock is released, so the callback can use signIns() without blocking on
    // mutex_.
    if (options_.tokensIssued) options_.tokensIssued(access, renew);
    return json(200, Json{{"user_id", 1}, {"token", access}, {"renew_token", renew}});
}

void LocalService::report(const std::string& line) const {
    if (options_.report) options_.report(line);
}

// Accepts the token in two forms: after "Bearer ", or as the password of a Basic header. A Basic
// value that decodes to "token:ab12" gives ab12, and one without a colon is taken whole. Another
// scheme leaves the token empty, which is not in the set, so it is refused.
bool LocalService::authorized(const RecordedRequest& request) const {
    auto header = request.header("Authorization");
    if (!header) return false;
    std::string token;
    if (header->rfind("Bearer ", 0) == 0) {
        token = header->substr(7);
    } else if (header->rfind("Basic ", 0) == 0) {
        auto decoded = platform::Crypto::base64Decode(header->substr(6));
        if (!decoded) return false;
        std::string pair(decoded->begin(), decoded->end());
        auto colon = pair.find(':');
        token = colon == std::string::npos ? pair : pair.substr(colon + 1);
    }
    std::lock_guard lock(mutex_);
    return accessTokens_.count(token) > 0;
}

namespace {
// The member's whereabouts as the service reports them: the application orders servers by the
// distance from these coordinates, and a location without them leaves no server to connect to.
Json memberPlace() {
    return Json{{"country", "Germany"},
                {"country_code", "DE"},
                {"latitude", LocalService::memberLatitude},
                {"longitude", LocalService::memberLongitude}};
}
} // namespace

std::string LocalService::insights() const {
    // Starts from the same place that memberLocation() reports, so the two answers cannot disagree
    // about the country or the coordinates.
    Json answer = memberPlace();
    answer["ip"] = options_.publicAddress;
    answer["protected"] = true;
    answer["city"] = "Potsdam";
    return answer.dump();
}

std::string LocalService::memberLocation() { return memberPlace().dump(); }

std::string LocalService::serverBundles() const {
    Json technologies = Json::array();
    // Ids count up from 11 in the order of options_.gateways, so four gateways get 11 to 14 and
    // keep them as long as that order stays.
    std::int64_t id = 11;
    for (const auto& gateway : options_.gateways) {
        Json ip{{"id", id++},
                {"address", gateway.address},
                {"hostname", gateway.hostname},
                {"version", 4},
                {"location", {{"latitude", gatewayLatitude}, {"longitude", gatewayLongitude}}}};
        // The key and the local address go in only where the gateway has them, so the other
        // technologies' entries lack these fields instead of carrying empty ones.
        if (!gateway.serverKey.empty()) ip["server_key"] = gateway.serverKey;
        if (!gateway.localAddress.empty()) ip["ferrowave_local_ip"] = gateway.localAddress;
        // Json::array keeps ips a list even though it has one entry; bare braces around a single
        // value are ambiguous in this library.
        technologies.push_back({{"identifier", gateway.technology}, {"hostname", gateway.hostname}, {"ips", Json::array({ip})}});
    }
    Json bundle{{"id", 1},
                {"identifier", "demo-lab"},
                {"name", "Demo lab"},
                {"type", "regular"},
                {"smart_access_enabled", false},
                {"technologies", technologies}};
    // The organization's own gateways come inside its "private" filtration bundle, as the
    // service sends them; the application lists only what it finds there.
    Json organization{{"id", 100},
                      {"identifier", "private"},
                      {"name", options_.organization},
                      {"type", "filtration"},
                      {"smart_access_enabled", false},
                      {"technologies", Json::array()},
                      {"bundles", Json::array({bundle})}};
    return Json::array({organization}).dump();
}

ScriptedResponse LocalService::handle(const RecordedRequest& request) {
    const auto& method = request.method;
    const auto& path = request.path;

    // Signing in.
    if (method == "GET" && path == "/v1/authentication-methods") {
        auto organization = request.queryItems.find("organization");
        if (organization == request.queryItems.end() || organization->second != options_.organization) {
            return error(404, 1001, "Organization not found");
        }
        // The doubled braces make each entry an object with one pair; with single braces it would
        // be an array of two strings.
        return json(200, Json::array({{{"method", "email_password"}}, {{"method", options_.webSignInMethod}}}));
    }
    if (method == "POST" && path == "/v2/oauth") {
        auto body = parseBody(request);
        if (!body) return error(400, 1009, "Request validation failed");
        if (text(*body, "organization_identifier") != options_.organization) return error(404, 1001, "Organization not found");
        // Only the provider the organization has: another's page is not this one.
        if (text(*body, "method") != options_.webSignInMethod) return error(400, 1009, "Request validation failed");
        auto challenge = text(*body, "challenge");
        // An empty challenge is turned away here because no verifier could match it later.
        if (challenge.empty()) return error(400, 1000, "Mandatory parameter missing");
        // The state is the one link between the page and this challenge. It stays valid until a
        // sign-in on the page succeeds.
        std::string state = randomHex(16);
        {
            std::lock_guard lock(mutex_);
            challengeByState_[state] = challenge;
        }
        return json(200, Json{{"redirect_url", signInPageURL() + "?state=" + state}});
    }
    if (method == "POST" && path == "/v2/oauth/exchange") {
        auto body = parseBody(request);
        if (!body) return error(400, 1009, "Request validation failed");
        std::string challenge;
        {
            std::lock_guard lock(mutex_);
            // Finding and erasing happen under one lock, so two requests with the same token
            // cannot both succeed. The token is gone before the verifier is checked, so a wrong
            // verifier uses it up as well.
            auto found = challengeByExchangeToken_.find(text(*body, "exchange_token"));
            if (found == challengeByExchangeToken_.end()) return error(400, 1006, "Token not found");
            challenge = found->second;
            challengeByExchangeToken_.erase(found);  // one use only
        }
        // A mismatch gets the same answer as an unknown token; the difference shows only in the
        // report.
        if (!verifierMatches(text(*body, "verifier"), challenge)) {
            report("web sign-in refused: the verifier does not match the challenge");
            return error(400, 1006, "Token not found");
        }
        report("signed in through the web page");
        // The lock above ended with its block; issueTokens() takes it again.
        return issueTokens();
    }
    if (method == "POST" && path == "/v1/tokens") {
        auto body = parseBody(request);
        if (!body) return error(400, 1009, "Request validation failed");
        if (text(*body, "organization") != options_.organization) return error(404, 1001, "Organization not found");
        // Both mistakes share one answer, so the client cannot tell which field was wrong.
        if (text(*body, "email") != options_.email || text(*body, "password") != password_) {
            report("e-mail sign-in refused: wrong e-mail or password");
            return error(401, 1002, "Invalid credentials");
        }
        report("signed in with e-mail and password");
        return issueTokens();
    }
    if (method == "POST" && path == "/v1/tokens/renew") {
        auto body = parseBody(request);
        // A body that cannot be read leaves this empty, and the empty text then fails as an
        // unknown renew token.
        std::string renew = body ? text(*body, "renew_token") : std::string();
        {
            std::lock_guard lock(mutex_);
            // erase() tests and removes in one step, so a renew token works once. The access token
            // issued with it stays valid.
            if (renewTokens_.erase(renew) == 0) return error(400, 1005, "Invalid renew token");
            --signIns_;  // issueTokens counts it again; a renewal is no new sign-in
        }
        return issueTokens();
    }
    // Crash reports come with the crash-reporting key, before anyone signs in: accepted when
    // they carry a key and a JSON body, and told of (the requests keep them when recorded).
    if (method == "POST" && path == "/v1/crash-reports") {
        auto key = request.header("X-API-Key");
        auto body = parseBody(request);
        // The key is judged by its length alone: 32 characters pass, 31 get a 400.
        if (!key || key->size() != 32 || !body || !body->is_object()) return error(400, 1009, "Request validation failed");
        report("crash report received: " + text(*body, "signal_name") + ", version " + text(*body, "version"));
        return json(202, Json::object());
    }
    // Analytics hits are accepted and dropped.
    if (method == "POST" && path == "/v1/events") return json(200, Json::object());
    // The application asks whether its version is still supported before anyone signs in.
    if (method == "GET" && path == "/v1/app-versions/status") return json(200, Json{{"status", "supported"}});

    // Routes below this line need a known access token, so a new route's place decides whether it
    // is open. An unknown path without a token therefore gets 401, not 404.
    if (!authorized(request)) return error(401, 1025, "Unauthorized");
    // The broken rule is named in the report, while the client gets the general validation error.
    if (auto broken = ServiceRequestRules::violation(request)) {
        report("request refused: " + method + " " + path + ": " + *broken);
        return error(400, 1009, "Request validation failed");
    }
    // An empty result means the request is no device route, and the search goes on below.
    if (auto answer = deviceRequest(request)) return *answer;

    if (method == "DELETE" && path == "/v1/tokens") {
        auto header = request.header("Authorization");
        std::lock_guard lock(mutex_);
        // Signing out: the token stops working. (The renew token simply expires with the run.)
        for (auto it = accessTokens_.begin(); it != accessTokens_.end();) {
            // Builds the Basic credentials for each known token, "token:" and the token in Base64,
            // and looks for them in the header.
            if (header && header->find(platform::Crypto::base64Encode("token:" + *it)) != std::string::npos) {
                // erase() returns the next element, so the iterator moves on by itself only in the
                // other branch.
                it = accessTokens_.erase(it);
            } else {
                ++it;
            }
        }
        return json(200, Json::object());
    }
    if (method == "GET" && path == "/v1/users/current") {
        return json(200, Json{{"identifier", "demo-member"}, {"id", 1}, {"name", "Demo Member"}, {"email", options_.email},
                              {"username", options_.email}, {"show_tos", false}});
    }
    if (method == "GET" && path == "/v1/settings") {
        return json(200, Json::array({{{"identifier", "device_security_posture"}, {"value", "false"}}}));
    }
    if (method == "GET" && path == "/v1/users/current/services") {
        // The expiry is worked out at each request, 24 x 365 hours ahead, so it stays in the
        // future however long the service runs.
        return json(200, Json::array({{{"id", 1},
                                       {"expires_at", serviceDate(std::chrono::system_clock::now() + std::chrono::hours(24 * 365))},
                                       {"ignore_expires_at", true},
                                       {"service", {{"id", 1}, {"name", "VPN"}, {"identifier", "vpn"}}}}}));
    }
    if (method == "GET" && path == "/v1/users/current/services/credentials") {
        return json(200, Json{{"id", 1}, {"username", options_.serviceUsername}, {"password", options_.servicePassword}});
    }
    if (method == "GET" && (path == "/v1/users/current/servers/bundles" ||
                            path == "/v1/users/current/servers/bundles/recommendations")) {
        // serverBundles() already returns serialized JSON. The json() helper above would serialize
        // it a second time, into one quoted string.
        return ScriptedResponse::json(200, serverBundles());
    }
    // Without a public address this route does not match, and the request ends at the 404 below.
    if (method == "GET" && path == "/v1/users/current/insights" && !options_.publicAddress.empty()) {
        return ScriptedResponse::json(200, insights());
    }
    if (method == "GET" && path == "/v1/open-connections/locations") {
        return ScriptedResponse::json(200, memberLocation());
    }
    if (method == "POST" && path == "/v1/users/ferrowave-keys") {
        auto body = parseBody(request);
        auto key = body ? text(*body, "key") : std::string();
        // The order of the tests matters: an empty key or an unset callback is refused before the
        // callback would be called. A false from it, such as for a key the gateway does not take,
        // gives the same 400.
        if (key.empty() || !options_.ferrowaveKeyUploaded || !options_.ferrowaveKeyUploaded(key)) {
            report("Ferrowave key refused");
            return error(400, 1009, "Request validation failed");
        }
        report("Ferrowave key admitted by the gateway");
        return json(200, Json::object());
    }
    if (method == "GET" && (path == "/v1/custom-dns" || path == "/v1/dns/wardmesh" ||
                            path == "/v1/users/current/2fa/configuration")) {
        return json(200, Json::array());
    }
    // rfind with position 0 tests for a prefix, so a PATCH matches whatever identifier follows the
    // slash.
    if ((method == "POST" && path == "/v1/device-settings") || (method == "PATCH" && path.rfind("/v1/device-settings/", 0) == 0)) {
        return json(200, Json::object());
    }
    // Device posture has no stand-in. An unknown address is no invalid request: plain 404.
    return error(404, 404, "Not available in the local stand-in");
}

// Returns nothing for a request it does not handle, which sends handle() on to its other routes.
// handle() calls it after the token and rule checks, so it repeats neither.
std::optional<ScriptedResponse> LocalService::deviceRequest(const RecordedRequest& request) {
    const auto& method = request.method;
    if (method == "POST" && request.path == "/v1/notifications/tokens") {
        // The stand-in runs no push broker: the opt-in is taken and names none, so the
        // application waits and asks again later instead of connecting anywhere.
        return json(200, Json{{"endpoint", nullptr}, {"username", nullptr}, {"password", nullptr}});
    }
    if (method == "POST" && request.path == "/v1/connections") return json(200, Json::object());
    auto device = ServiceRequestRules::smartAccessDevice(request.path);
    if (!device) return std::nullopt;
    auto answer = [this](const std::string& name) {
        return json(200, Json{{"smart_access_name", name}, {"smart_access_fqdn", name + "." + options_.organization + ".velmora.test"}});
    };
    // Held to the end of the function, across each use of answer(), which therefore must not lock
    // mutex_ itself.
    std::lock_guard lock(mutex_);
    if (method == "POST") {
        auto name = formFields(request.body)["smart_access_name"];
        // Replaces an earlier name for the same device. The name comes from a form body, unlike
        // the JSON bodies that handle() reads.
        smartAccessNames_[*device] = name;
        return answer(name);
    }
    if (method == "DELETE") {
        smartAccessNames_.erase(*device);
        return json(200, Json::object());
    }
    if (method == "GET") {
        // A device without a name of its own is known by the start of its identifier.
        auto found = smartAccessNames_.find(*device);
        if (found != smartAccessNames_.end()) return answer(found->second);
        // The prefix has 7 characters, so the stop at 15 leaves room for 8 letters or digits, with
        // other characters skipped: 3F2A-91BC-77 gives device-3f2a91bc. The name is worked out
        // anew at each request and not stored.
        std::string name = "device-";
        for (char c : *device) {
            if (name.size() == 15) break;
            if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        return answer(name);
    }
    // A device path with another method ends as the 404 in handle().
    return std::nullopt;
}

// GET shows the form and leaves the state in place, so the page can be reloaded. POST checks the
// form and, on success, uses the state up.
ScriptedResponse LocalService::handlePage(const RecordedRequest& request) {
    if (request.path != "/signin") return html(404, "<!doctype html><title>Not found</title>");
    if (request.method == "GET") {
        auto state = request.queryItems.find("state");
        std::string value = state == request.queryItems.end() ? std::string() : state->second;
        std::lock_guard lock(mutex_);
        // A malformed, unknown or already used state gets the same expired page.
        if (!isHex(value) || challengeByState_.count(value) == 0) {
            return html(400, "<!doctype html><title>Sign-in expired</title><p>This sign-in has expired. Start again in Velmora.</p>");
        }
        return html(200, signInPage(options_.organization, options_.webSignInMethod, value, ""));
    }
    if (request.method != "POST") return html(405, "<!doctype html><title>Not allowed</title>");
    auto form = formFields(request.body);
    // A form without the field gives an empty state, which isHex() refuses.
    const std::string state = form["state"];
    {
        // The lock covers just this first look, so it is not held while the form is checked and a
        // page is built.
        std::lock_guard lock(mutex_);
        if (!isHex(state) || challengeByState_.count(state) == 0) {
            return html(400, "<!doctype html><title>Sign-in expired</title><p>This sign-in has expired. Start again in Velmora.</p>");
        }
    }
    if (form["email"] != options_.email || form["password"] != password_) {
        // The state is kept, so the member can try again on the same page. The form comes back
        // with status 200 and a message.
        return html(200, signInPage(options_.organization, options_.webSignInMethod, state, "Wrong e-mail or password."));
    }
    std::string exchangeToken = randomHex(24);
    {
        std::lock_guard lock(mutex_);
        // Looked up again because the lock was released in between: another POST with the same
        // state may have finished first, and then this one gets no token.
        auto found = challengeByState_.find(state);
        if (found == challengeByState_.end()) return html(400, "<!doctype html><title>Sign-in expired</title>");
        // The challenge moves from the state to the exchange token, still waiting for its
        // verifier. With the state erased, sending the form a second time shows the expired page.
        challengeByExchangeToken_[exchangeToken] = found->second;
        challengeByState_.erase(found);
    }
    // The page the tab ends on hands the sign-in to Velmora itself: a redirect to the
    // velmora:// address would leave the tab on the filled form once the browser has passed
    // the address to the desktop.
    const std::string handOver = "velmora://auth?exchange_token=" + exchangeToken;
    return html(200, signedInPage(handOver));
}

} // namespace testsupport
