/*
 * Drives the connect, disconnect and reconnect flows through scripted state reports and checks
 * what they return, throw, still expect and time out on. A flow holds a list of expected states
 * that process() consumes; a table of scripts covers the core and ikev2 flavours, and a separate
 * test covers timers and the delegate. Time is virtual, so a timeout is seen by advancing the
 * clock and then draining the main queue. The remaining tests pin the mapping from status numbers
 * to states and the text form of the manager state.
 */
#include "TestContext.h"
#include "TunnelKit/VPNManagerState.h"
#include "TunnelKit/VPNStateFlow.h"
#include "TunnelKit/VPNStateFlowError.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace tunnelkit;
using namespace std::chrono_literals;
using S = VPNState;

namespace {

enum class FlowType { connect, disconnect, reconnect };

// Connect and reconnect get a timeout of 10 seconds; disconnect gets none, so it has no timer to
// run.
std::shared_ptr<VPNStateFlow> makeFlow(FlowType type, const SDKContextPtr& context) {
    switch (type) {
    case FlowType::connect: return VPNStateFlow::make<ConnectVPNStateFlow>(context, 10.0);
    case FlowType::disconnect: return VPNStateFlow::make<DisconnectVPNStateFlow>(context, std::nullopt);
    case FlowType::reconnect: return VPNStateFlow::make<ReconnectVPNStateFlow>(context, 10.0);
    }
    // Reached only for a value outside the three enumerators, since each case returns.
    return nullptr;
}

// One reported state: what process() returns, or the error it throws.
struct Step {
    S reported;
    // A step has either a returned state or an error, never both; ok() and fails() keep to that.
    std::optional<S> returned;
    std::optional<VPNStateFlowError> error;
};

struct FlowCase {
    const char* name;
    SDKContext::Flavour flavour;
    FlowType type;
    std::vector<Step> steps;
    // What expectedStates() must hold after the last step, including after steps that threw.
    std::vector<S> remaining;
    bool timerRunning;
};

Step ok(S reported, S returned) { return {reported, returned, std::nullopt}; }
Step fails(S reported, VPNStateFlowError error) { return {reported, std::nullopt, error}; }

const auto core = SDKContext::Flavour::core;
const auto ikev2 = SDKContext::Flavour::ikev2;
const auto unexpected = VPNStateFlowError::unexpectedState;
const auto invalid = VPNStateFlowError::flowIsInvalid;

// A core flow uses up its next expected state even when the report does not match. In
// "connect_wrong_first" the flow expects connecting, then connected; reporting disconnected
// throws, yet only connected remains. Once the list is empty, a further report gives flowIsInvalid
// instead of unexpectedState. A failed step does not stop the timer by itself:
// "reconnect_second_connecting" ends with nothing expected and the timer still running. In the
// ikev2 reconnect rows, the first connecting leaves connecting and connected both expected, so a
// second connecting is accepted.
const std::vector<FlowCase> flowCases = {
    {"connect_happy", core, FlowType::connect, {ok(S::connecting, S::connecting), ok(S::connected, S::connected)}, {}, false},
    {"connect_half", core, FlowType::connect, {ok(S::connecting, S::connecting)}, {S::connected}, true},
    {"connect_wrong_first", core, FlowType::connect, {fails(S::disconnected, unexpected)}, {S::connected}, true},
    {"connect_skip_not_allowed", core, FlowType::connect, {fails(S::connected, unexpected)}, {S::connected}, true},
    {"connect_after_end", core, FlowType::connect,
     {ok(S::connecting, S::connecting), ok(S::connected, S::connected), fails(S::connected, invalid),
      fails(S::disconnected, invalid)}, {}, false},
    {"disconnect_happy", core, FlowType::disconnect,
     {ok(S::disconnecting, S::disconnecting), ok(S::disconnected, S::disconnected)}, {}, false},
    {"disconnect_raw_disconnected", core, FlowType::disconnect, {fails(S::disconnected, unexpected)}, {S::disconnected}, false},
    {"reconnect_full", core, FlowType::reconnect,
     {ok(S::disconnecting, S::connecting), ok(S::disconnected, S::connecting), ok(S::connecting, S::connecting),
      ok(S::connected, S::connected)}, {}, false},
    {"reconnect_without_disconnecting", core, FlowType::reconnect,
     {ok(S::disconnected, S::connecting)}, {S::connecting, S::connected}, false},
    {"reconnect_second_connecting", core, FlowType::reconnect,
     {ok(S::disconnected, S::connecting), ok(S::connecting, S::connecting), fails(S::connecting, unexpected)}, {}, true},
    {"reconnect_connecting_starts_timer", core, FlowType::reconnect,
     {ok(S::disconnected, S::connecting), ok(S::connecting, S::connecting)}, {S::connected}, true},
    // The IKEv2 copy accepts a later state of the script.
    {"ikev2_connect_skips_to_connected", ikev2, FlowType::connect, {ok(S::connected, S::connected)}, {}, false},
    {"ikev2_reconnect_skips_disconnected", ikev2, FlowType::reconnect,
     {ok(S::disconnecting, S::connecting), ok(S::connecting, S::connecting)}, {S::connecting, S::connected}, true},
    {"ikev2_reconnect_then_connected", ikev2, FlowType::reconnect,
     {ok(S::disconnecting, S::connecting), ok(S::connecting, S::connecting), ok(S::connecting, S::connecting),
      ok(S::connected, S::connected)}, {}, false},
    {"ikev2_unknown_state_empties", ikev2, FlowType::connect, {fails(S::reasserting, unexpected)}, {}, false},
    {"ikev2_empty_is_invalid", ikev2, FlowType::disconnect,
     {ok(S::disconnected, S::disconnected), fails(S::disconnected, invalid)}, {}, false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FlowCase. Failure messages then show the case name instead of raw bytes.
void PrintTo(const FlowCase& flowCase, std::ostream* out) { *out << flowCase.name; }

class FlowTable : public testing::TestWithParam<FlowCase> {};

} // namespace

TEST_P(FlowTable, StatesErrorsAndTimers) {
    // Declared first so that it is destroyed last, after the flow and its timer.
    platform::VirtualClock::Scope clock;
    auto log = std::make_shared<test::LogRecorder>();
    const auto& c = GetParam();
    auto flow = makeFlow(c.type, test::makeContext(log, c.flavour));
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const auto& step = c.steps[i];
        if (step.error) {
            // Another exception type is not caught here and fails the test by escaping, so the
            // kind of exception is checked as well as its error.
            try {
                flow->process(step.reported);
                ADD_FAILURE() << "step " << i << " did not throw";
            } catch (const VPNStateFlowException& e) {
                EXPECT_EQ(e.error(), *step.error) << "step " << i;
            }
        } else {
            EXPECT_EQ(flow->process(step.reported), *step.returned) << "step " << i;
        }
    }
    EXPECT_EQ(flow->expectedStates(), c.remaining);
    EXPECT_EQ(flow->hasTimer(), c.timerRunning);
}

// The case name becomes part of the test name, so names in the table must be unique and use
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Flows, FlowTable, testing::ValuesIn(flowCases),
                         [](const testing::TestParamInfo<FlowCase>& param) { return std::string(param.param.name); });

namespace {
// Keeps the flows themselves, not just a count, so a test can tell which one timed out and in what
// order.
class TimeoutRecorder : public VPNStateFlowDelegate {
public:
    void flowDidTimeout(const std::shared_ptr<VPNStateFlow>& flow) override { timedOut.push_back(flow); }
    std::vector<std::shared_ptr<VPNStateFlow>> timedOut;
};
} // namespace

TEST(VPNStateFlowTest, TimersFireOnlyForFlowsThatStillExpectAState) {
    platform::VirtualClock::Scope clock;
    auto log = std::make_shared<test::LogRecorder>();
    auto context = test::makeContext(log);
    auto delegate = std::make_shared<TimeoutRecorder>();

    auto connect = VPNStateFlow::make<ConnectVPNStateFlow>(context, 10.0);
    auto disconnect = VPNStateFlow::make<DisconnectVPNStateFlow>(context, std::nullopt);
    auto reconnect = VPNStateFlow::make<ReconnectVPNStateFlow>(context, 10.0);
    // The connect flow's timer is already running when the delegate is set. Nothing is missed,
    // because virtual time has not moved yet.
    for (std::shared_ptr<VPNStateFlow> flow : std::vector<std::shared_ptr<VPNStateFlow>>{connect, disconnect, reconnect}) {
        flow->setDelegate(delegate);
    }
    EXPECT_TRUE(connect->hasTimer());
    EXPECT_FALSE(disconnect->hasTimer());
    EXPECT_FALSE(reconnect->hasTimer());

    // Brackets the 10.0 second timeout: nothing may fire at 9999 ms, and one more millisecond
    // makes 10000 ms and fires it. The main queue is drained before each check, since otherwise an
    // empty list could merely mean a callback still waiting there.
    clock.advance(9999ms);
    platform::RunLoop::drainMainQueue();
    EXPECT_TRUE(delegate->timedOut.empty());
    clock.advance(1ms);
    platform::RunLoop::drainMainQueue();
    ASSERT_EQ(delegate->timedOut.size(), 1u);
    EXPECT_EQ(delegate->timedOut[0], connect);
    // The timeout also clears the script, so the flow no longer waits for any state.
    EXPECT_TRUE(connect->expectedStates().empty());

    // The reconnect flow's timer starts with connecting, once, and says so.
    reconnect->process(S::disconnected);
    reconnect->process(S::connecting);
    EXPECT_TRUE(log->contains(
        "[VPN][FerrowaveNetworkSDK][VPNStateHandler][ReconnectVPNFlow] Did start connecting. Starting timeout timer."));
    // An hour is far past the timeout, so a repeating timer, or a second timeout from the connect
    // flow, would push the count above 2.
    clock.advance(1h);
    platform::RunLoop::drainMainQueue();
    ASSERT_EQ(delegate->timedOut.size(), 2u);
    EXPECT_EQ(delegate->timedOut[1], reconnect);

    // A flow that has finished, or was retired, stays silent.
    auto finished = VPNStateFlow::make<ConnectVPNStateFlow>(context, 10.0);
    finished->setDelegate(delegate);
    finished->process(S::connecting);
    finished->process(S::connected);
    auto retired = VPNStateFlow::make<ConnectVPNStateFlow>(context, 10.0);
    retired->setDelegate(delegate);
    retired->retire();
    // Calls the handler directly, as if a timer callback had arrived after the flow completed; the
    // flow must ignore it.
    finished->handleTimeout();
    clock.advance(1h);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(delegate->timedOut.size(), 2u);
}

TEST(VPNStateTest, SystemStatusNumbersMapToStates) {
    // Status numbers are not the enum's own values: status 6 maps to S::error, whose numeric value
    // is 7. Numbers outside 0 to 6 become invalid, negative ones included.
    const std::vector<std::pair<int, S>> table = {{0, S::invalid},      {1, S::disconnected}, {2, S::connecting},
                                                  {3, S::connected},    {4, S::reasserting},  {5, S::disconnecting},
                                                  {6, S::error},        {7, S::invalid},      {100, S::invalid},
                                                  {-1, S::invalid}};
    for (const auto& [status, state] : table) EXPECT_EQ(vpnStateFromStatus(status), state) << status;
    EXPECT_EQ(describe(S::reasserting), "reasserting");
    EXPECT_EQ(static_cast<int>(S::error), 7);
}

TEST(VPNManagerStateTest, DescriptionRunsTheFieldsTogetherWithoutClosingParenthesis) {
    VPNManagerState state;
    state.vpnState = S::connected;
    state.connectedDate = platform::fromSecondsSince1970(1765691231);  // 2025-12-14 05:47:11 UTC
    EXPECT_EQ(state.description(), "Connected(tag: <nil>, connectedDate: 2025-12-14 05:47:11 +0000, error: <nil>");
    state.vpnState = S::error;
    state.tag = "gw-7";
    state.connectedDate.reset();
    // Just the message reaches the description; the domain and the code 5 are left out.
    state.error = platform::ErrorObject{"NEVPNErrorDomain", 5, "The VPN configuration could not be written."};
    EXPECT_EQ(state.description(),
              "Error(tag: gw-7, connectedDate: <nil>, error: The VPN configuration could not be written.");
}
