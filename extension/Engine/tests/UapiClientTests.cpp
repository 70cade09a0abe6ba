/*
 * Checks how UapiClient reads a WireGuard device reply and how it reports failure, without a
 * running device. Replies are fixed key=value text handed to parseDevice(), and the one socket
 * test uses a path that does not exist. Both kinds of failure must surface as an EngineError with
 * controlFailed.
 */
#include "FerrowaveEngine/EngineError.h"
#include "FerrowaveEngine/UapiClient.h"

#include <gtest/gtest.h>

using namespace ferrowave::engine;

TEST(UapiClient, ParsesTheDeviceReply) {
    const std::string reply =
        "private_key=a0b3c1c560f63490814dc50fc2f64db8e8d2d8f59ce6bd11dc4deefde178e3a5\n"
        "listen_port=40312\n"
        "fwmark=51820\n"
        "public_key=8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a\n"
        "preshared_key=0000000000000000000000000000000000000000000000000000000000000000\n"
        "protocol_version=1\n"
        "endpoint=198.18.12.1:51820\n"
        "last_handshake_time_sec=1797225315\n"
        "last_handshake_time_nsec=125\n"
        "tx_bytes=92\n"
        "rx_bytes=148\n"
        "persistent_keepalive_interval=25\n"
        "allowed_ip=0.0.0.0/0\n"
        "errno=0\n\n";
    // The public_key line opens a peer, so the endpoint, counters and allowed_ip after it belong
    // to peers[0], while listen_port and fwmark before it describe the device.
    const auto device = UapiClient::parseDevice(reply);
    EXPECT_EQ(device.listenPort, 40312);
    EXPECT_EQ(device.fwmark, 51820u);
    ASSERT_EQ(device.peers.size(), 1u);
    const auto& peer = device.peers[0];
    EXPECT_EQ(peer.publicKeyHex, "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(peer.endpoint, "198.18.12.1:51820");
    EXPECT_EQ(peer.lastHandshakeSeconds, 1797225315);
    EXPECT_EQ(peer.rxBytes, 148u);
    EXPECT_EQ(peer.txBytes, 92u);
    EXPECT_EQ(peer.persistentKeepalive, 25);
    EXPECT_EQ(peer.allowedIps, std::vector<std::string>{"0.0.0.0/0"});

    // A peer that has never completed a handshake reports zero seconds. The fields left out here
    // must not make parsing fail.
    const auto fresh = UapiClient::parseDevice("listen_port=1\npublic_key=ab\nlast_handshake_time_sec=0\nerrno=0\n\n");
    EXPECT_EQ(fresh.peers.at(0).lastHandshakeSeconds, 0);
}

TEST(UapiClient, RefusesErrorsAndBrokenReplies) {
    // In turn: a nonzero errno, a reply with no errno line, and a port that is not a number
    // although errno is 0.
    for (const char* reply : {"errno=-22\n\n", "listen_port=1\n\n", "listen_port=x\nerrno=0\n\n"}) {
        try {
            UapiClient::parseDevice(reply);
            ADD_FAILURE() << reply;
        } catch (const EngineError& error) {
            EXPECT_EQ(error.code(), EngineErrorCode::controlFailed) << reply;
        }
    }
}

TEST(UapiClient, ReportsAMissingSocket) {
    // A named string, because set() clears its argument and the last check looks at it afterwards.
    std::string lines = "listen_port=1";
    try {
        UapiClient("/nonexistent/wg0.sock").set(lines);
        ADD_FAILURE() << "no error";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), EngineErrorCode::controlFailed);
        EXPECT_NE(std::string(error.what()).find("/nonexistent/wg0.sock"), std::string::npos);
    }
    EXPECT_TRUE(lines.empty()); // the request text is wiped even when it was not sent
}
