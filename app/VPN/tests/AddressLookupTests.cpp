#include "VPN/IPAddressTask.h"
#include "VPN/IPHelper.h"
#include "VPN/IPInsightsManager.h"
#include "VPN/tests/ScriptedIPProvider.h"
#include "VPN/tests/VPNTestSupport.h"

#include "../../API/tests/APITestSupport.h"

#include "ClientAPISDK/Tokens.h"
#include "platform/http/HttpError.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace velmora::testing {
namespace {

using clientapi::ServerProtocol;
using Iface = IPHelper::InterfaceAddress;

IPHelper::Options fakeInterfaces(std::optional<std::vector<Iface>> list, std::optional<std::string> virtualAddress = {}) {
    IPHelper::Options options;
    options.interfaces = [list] { return list; };
    options.ikev2VirtualAddress = [virtualAddress] { return virtualAddress; };
    return options;
}

std::optional<IPHelper::Exception> helperFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const IPHelper::Error& e) {
        return e.kind();
    } catch (...) {
        return std::nullopt;
    }
}

template <typename T>
platform::Promise<T> settle(platform::Promise<T> promise) {
    EXPECT_TRUE(apitest::runUntil([&] { return !promise.isPending(); }));
    return promise;
}

TEST(IPHelperTest, InternalAddressByTechnology) {
    const std::vector<Iface> typical = {
        {"lo", AF_INET, "127.0.0.1"},         {"eth0", AF_INET, "10.6.9.9"},      {"tun0", AF_INET6, "fe80::1"},
        {"tun0", AF_INET, "10.6.0.5"},        {"tun1", AF_INET, "192.168.1.2"},   {"ferrowave0", AF_INET, "10.6.12.2"},
    };
    struct Case {
        const char* name;
        ServerProtocol protocol;
        std::optional<std::vector<Iface>> interfaces;
        std::optional<std::string> virtualAddress;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"openvpn takes its tun device", ServerProtocol::tcp, typical, {}, "10.6.0.5"},
        {"the last 10.6. match wins", ServerProtocol::udp,
         std::vector<Iface>{{"tun0", AF_INET, "10.6.0.5"}, {"tun3", AF_INET, "10.6.1.7"}}, {}, "10.6.1.7"},
        {"IPv6 and other ranges never count", ServerProtocol::udp,
         std::vector<Iface>{{"tun0", AF_INET6, "10.6.0.5"}, {"tun1", AF_INET, "192.168.1.2"}}, {}, std::nullopt},
        {"proxy takes any interface", ServerProtocol::proxy, std::vector<Iface>{{"eth5", AF_INET, "10.6.3.3"}}, {},
         "10.6.3.3"},
        {"ikev2 takes the assigned virtual address", ServerProtocol::ikev2, typical, "10.6.0.11", "10.6.0.11"},
        {"ikev2 outside 10.6. is none", ServerProtocol::ikev2, typical, "192.168.1.2", std::nullopt},
        {"ikev2 without a virtual address", ServerProtocol::ikev2, typical, std::nullopt, std::nullopt},
        {"interfaces unreadable", ServerProtocol::tcp, std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = settle(IPHelper::internalIP(c.protocol, fakeInterfaces(c.interfaces, c.virtualAddress)));
        if (c.expected) {
            ASSERT_TRUE(result.isFulfilled());
            EXPECT_EQ(result.value(), c.expected);
        } else {
            ASSERT_TRUE(result.isRejected());
            EXPECT_EQ(helperFailure(result.error()), IPHelper::Exception::failedToRetrieveInterfaceIp);
        }
    }
    EXPECT_EQ(IPHelper::interfaceAddress("ferrowave", typical), "10.6.12.2");
    EXPECT_EQ(IPHelper::gatewayAddress("10.6.0.5"), "10.6.0.1");
    EXPECT_EQ(IPHelper::gatewayAddress("fe80::5"), std::nullopt);
    EXPECT_EQ(IPHelper::gatewayAddress("10.6.0"), std::nullopt);
}

TEST(IPHelperTest, FerrowaveAsksTheGatewaysAddressService) {
    testsupport::LoopbackHttpService gateway;
    auto options = fakeInterfaces(std::vector<Iface>{{"ferrowave0", AF_INET, "10.6.12.2"}});
    options.ferrowaveServiceHost = "127.0.0.1";
    options.ferrowaveServicePort = gateway.port();
    options.ferrowaveServiceTimeout = std::chrono::milliseconds(300);

    struct Case {
        const char* name;
        testsupport::ScriptedResponse answer;
        std::optional<std::string> expected;
    };
    auto silence = testsupport::ScriptedResponse::json(200, R"({"dynamic_ip":"10.6.12.9"})");
    // Held until the service goes away: the lookup's own time limit must end it, however
    // slowly a loaded machine gets round to checking.
    silence.gate = std::make_shared<testsupport::Gate>();
    const std::vector<Case> cases = {
        {"an address", testsupport::ScriptedResponse::json(200, R"({"dynamic_ip":"10.6.12.7","other":1})"), "10.6.12.7"},
        // The status code is not read: the body alone decides.
        {"an address under an error status", testsupport::ScriptedResponse::json(500, R"({"dynamic_ip":"10.6.12.8"})"),
         "10.6.12.8"},
        {"member missing", testsupport::ScriptedResponse::json(200, R"({"ip":"10.6.12.7"})"), std::nullopt},
        {"not an address", testsupport::ScriptedResponse::json(200, R"({"dynamic_ip":"10.6.12.7; rm -rf"})"),
         std::nullopt},
        {"not JSON", testsupport::ScriptedResponse::json(200, "10.6.12.7"), std::nullopt},
        {"silence", silence, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gateway.clearRequests();
        gateway.enqueue("GET", "/ip", c.answer);
        auto result = settle(IPHelper::internalIP(ServerProtocol::ferrowave, options));
        ASSERT_EQ(gateway.requestCount("/ip"), 1u);
        if (c.expected) {
            ASSERT_TRUE(result.isFulfilled());
            EXPECT_EQ(result.value(), c.expected);
        } else if (std::string(c.name) == "silence") {
            ASSERT_TRUE(result.isRejected());
            EXPECT_THROW(std::rethrow_exception(result.error()), platform::HttpError);
        } else {
            ASSERT_TRUE(result.isRejected());
            EXPECT_EQ(helperFailure(result.error()), IPHelper::Exception::failedToParseResponse);
        }
    }
}

class IPAddressTaskTest : public ::testing::Test {
protected:
    VPNLogCapture log;
    std::shared_ptr<ScriptedIPProvider> provider = std::make_shared<ScriptedIPProvider>();
    std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> delivered;
    int deliveries = 0;

    std::shared_ptr<IPAddressTask> start(ServerProtocol protocol) {
        auto task = IPAddressTask::make(provider, protocol, [this](auto publicIp, auto internalIp) {
            delivered = std::make_pair(publicIp, internalIp);
            ++deliveries;
        });
        task->start();
        return task;
    }
};

TEST_F(IPAddressTaskTest, InternalLookupFollowsThePublicOneRetriesIncluded) {
    auto task = start(ServerProtocol::udp);
    ASSERT_TRUE(apitest::runUntil([&] { return provider->pendingPublic() == 1; }));
    provider->failPublic();
    ASSERT_TRUE(apitest::runUntil([&] { return provider->pendingPublic() == 1; }));
    EXPECT_EQ(provider->callList(), (std::vector<std::string>{"public", "public"}));
    provider->answerPublic("203.0.113.9");
    ASSERT_TRUE(apitest::runUntil([&] { return provider->pendingInternal() == 1; }));
    EXPECT_EQ(provider->callList(), (std::vector<std::string>{"public", "public", "internal"}));
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(apitest::runUntil([&] { return provider->pendingInternal() == 1; }));
        provider->failInternal();
    }
    ASSERT_TRUE(apitest::runUntil([&] { return deliveries == 1; }));
    EXPECT_EQ(delivered->first, "203.0.113.9");
    EXPECT_EQ(delivered->second, std::nullopt);
    EXPECT_EQ(provider->protocols, std::vector<ServerProtocol>(3, ServerProtocol::udp));
    auto debug = log.logger->texts("debug");
    ASSERT_EQ(debug.size(), 1u) << "only the final failure is logged";
    EXPECT_EQ(debug.front().rfind("[VPN][IPInsightsTask] Failed to retrieve internal IP with error: ", 0), 0u);
}

TEST_F(IPAddressTaskTest, CanceledTaskRunsToItsEndButDeliversNothing) {
    auto task = start(ServerProtocol::ferrowave);
    ASSERT_TRUE(apitest::runUntil([&] { return provider->pendingPublic() == 1; }));
    task->setCanceled(true);
    provider->answerPublic("203.0.113.9");
    ASSERT_TRUE(apitest::runUntil([&] { return provider->pendingInternal() == 1; }));
    provider->answerInternal("10.6.12.7");
    platform::RunLoop::runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(deliveries, 0);
}

TEST(IPInsightsManagerTest, UnprotectedThreeTimesGivesUnavailable) {
    VPNLogCapture log;
    apitest::LoopbackAPI loopback;
    apitest::clearTokens();
    loopback.api->tokensStorage->setTokens(clientapi::Tokens(std::nullopt, "access", "renew"));
    auto unprotected = testsupport::ScriptedResponse::json(200, R"({"ip":"203.0.113.9","protected":false})");
    loopback.service.respond("GET", "/v1/users/current/insights", unprotected);

    auto manager = std::make_shared<IPInsightsManager>(
        loopback.api->clientAPI->ipManager, fakeInterfaces(std::vector<Iface>{{"tun0", AF_INET, "10.6.0.5"}}));
    std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> delivered;
    auto task = IPAddressTask::make(manager, ServerProtocol::tcp,
                                    [&](auto publicIp, auto internalIp) { delivered = std::make_pair(publicIp, internalIp); });
    task->start();
    ASSERT_TRUE(apitest::runUntil([&] { return delivered.has_value(); }));
    EXPECT_EQ(loopback.service.requestCount("/v1/users/current/insights"), 3u);
    EXPECT_EQ(delivered->first, "Unavailable");
    EXPECT_EQ(delivered->second, "10.6.0.5");

    // A protected answer gives the address.
    loopback.service.respond("GET", "/v1/users/current/insights",
                             testsupport::ScriptedResponse::json(200, R"({"ip":"203.0.113.9","protected":true})"));
    auto direct = settle(manager->publicIP());
    ASSERT_TRUE(direct.isFulfilled());
    EXPECT_EQ(direct.value(), "203.0.113.9");
    apitest::clearTokens();
}

} // namespace
} // namespace velmora::testing
