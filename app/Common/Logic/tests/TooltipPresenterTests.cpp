#include "Common/Logic/TooltipPresenter.h"

#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

using State = TooltipPresenter::State;

struct FakeBubble : TooltipPresenter::Host {
    std::vector<std::string> calls;
    void fadeOut() override { calls.push_back("fade out"); }
    void detach() override { calls.push_back("detach"); }
};

class TooltipPresenterTest : public ::testing::Test {
protected:
    void advance(int milliseconds) {
        clock.advance(std::chrono::milliseconds(milliseconds));
        platform::RunLoop::drainMainQueue();
    }
    std::function<void()> attach(const std::string& message) {
        return [this, message] { bubble.calls.push_back("attach " + message); };
    }

    platform::VirtualClock::Scope clock;
    FakeBubble bubble;
    TooltipPresenter presenter{bubble};
};

TEST_F(TooltipPresenterTest, DismissOfADetachedBubbleDoesNothing) {
    presenter.dismiss();
    EXPECT_EQ(presenter.state(), State::detached);
    EXPECT_FALSE(presenter.dismissIsInProgress());
    EXPECT_TRUE(bubble.calls.empty());
}

TEST_F(TooltipPresenterTest, ShowTwiceKeepsTheSecondMessage) {
    presenter.show(attach("one"));
    presenter.show(attach("two"));
    EXPECT_EQ(presenter.state(), State::shown);
    EXPECT_EQ(bubble.calls, (std::vector<std::string>{"attach one", "attach two"}));
}

TEST_F(TooltipPresenterTest, FadeOutDetachesAfterTheFade) {
    presenter.show(attach("one"));
    presenter.dismiss();
    EXPECT_TRUE(presenter.dismissIsInProgress());
    advance(199);
    EXPECT_EQ(presenter.state(), State::dismissing);
    advance(1);
    EXPECT_EQ(presenter.state(), State::detached);
    EXPECT_EQ(bubble.calls, (std::vector<std::string>{"attach one", "fade out", "detach"}));
}

TEST_F(TooltipPresenterTest, ShowDuringAFadeRunsOnceTheFadeIsOver) {
    presenter.show(attach("old"));
    presenter.dismiss();
    advance(50);
    presenter.show(attach("new")); // retried every 0.2 s while the fade runs
    EXPECT_EQ(presenter.state(), State::dismissing);
    advance(150); // the fade completes; the retry is due at 250
    EXPECT_EQ(presenter.state(), State::detached);
    advance(50);
    EXPECT_EQ(presenter.state(), State::shown);
    advance(1000);
    EXPECT_EQ(presenter.state(), State::shown);
    EXPECT_EQ(bubble.calls, (std::vector<std::string>{"attach old", "fade out", "detach", "attach new"}));
}

TEST_F(TooltipPresenterTest, AnOldFadeNeverRemovesANewBubble) {
    presenter.show(attach("one"));
    presenter.dismiss();
    advance(100);
    presenter.dismiss(); // a second fade, ending at 300
    advance(100);        // neither fade has ended: the first fade's end is stale now
    EXPECT_EQ(presenter.state(), State::dismissing);
    advance(100);
    EXPECT_EQ(presenter.state(), State::detached);
    presenter.show(attach("two"));
    advance(500);
    EXPECT_EQ(presenter.state(), State::shown);
    EXPECT_EQ(bubble.calls, (std::vector<std::string>{"attach one", "fade out", "fade out", "detach", "attach two"}));
}

TEST_F(TooltipPresenterTest, ARetryForAGonePresenterDoesNothing) {
    std::vector<std::string> calls;
    {
        FakeBubble other;
        TooltipPresenter gone(other);
        gone.show([] {});
        gone.dismiss();
        gone.show([&calls] { calls.push_back("attach"); });
    }
    advance(1000);
    EXPECT_TRUE(calls.empty());
}

} // namespace
} // namespace velmora
