#pragma once

#include "Common/Views/Containers/Spinner.h"
#include "UI/Screens/LiveChat/Logic/LiveChatLoadingState.h"

#include <QWidget>

namespace velmora {

// The cover over the chat page while it loads: light grey with a red spinner in the
// middle; red when the page could not be had (the failure's text is not drawn); out of
// the way once the page is there.
class LoadingView : public QWidget {
public:
    explicit LoadingView(QWidget* parent = nullptr);

    const LiveChatLoadingState& state() const { return state_; }
    void setState(LiveChatLoadingState state);
    Spinner* activityIndicator() const { return activityIndicator_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void redraw();

    Spinner* activityIndicator_;
    LiveChatLoadingState state_ = LiveChatLoadingState::hidden();
};

} // namespace velmora
