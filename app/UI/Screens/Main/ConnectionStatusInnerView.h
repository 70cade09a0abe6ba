#pragma once

#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Main/DisconnectButton.h"
#include "UI/Screens/Main/ImageView.h"
#include "UI/Screens/Main/Logic/ConnectionStatusInnerViewModel.h"

#include "platform/concurrency/PassthroughSubject.h"

#include <QPushButton>

#include <memory>

namespace velmora {

// The status card: the state's icon, coloured caption and description, the disconnect
// button while a tunnel is up or coming up, and for smart-access connections the
// device's host name with a copy button.
class ConnectionStatusInnerView : public QWidget {
public:
    explicit ConnectionStatusInnerView(std::shared_ptr<ConnectionStatusInnerViewModel> viewModel, QWidget* parent = nullptr);

    void onDisconnectButtonClick();
    void onClipboardButtonPressed();

    ImageView* statusImageView() const { return statusImageView_; }
    NSLabel* statusTitleLabel() const { return statusTitleLabel_; }
    NSLabel* statusDescriptionLabel() const { return statusDescriptionLabel_; }
    DisconnectButton* disconnectButton() const { return disconnectButton_; }
    QWidget* separatorView() const { return separatorView_; }
    NSLabel* fqdnTitle() const { return fqdnTitle_; }
    QPushButton* fqdnCopyButton() const { return fqdnCopyButton_; }
    QWidget* fqdnStackView() const { return fqdnStackView_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void display(const ConnectionStatusInnerViewModel::Output& output);

    ImageView* statusImageView_;
    NSLabel* statusTitleLabel_;
    NSLabel* statusDescriptionLabel_;
    DisconnectButton* disconnectButton_;
    QWidget* separatorView_;
    NSLabel* fqdnTitle_;
    QPushButton* fqdnCopyButton_;
    QWidget* fqdnStackView_;
    platform::CancellableSet subscriptions_;
    std::shared_ptr<ConnectionStatusInnerViewModel> viewModel_;
    platform::PassthroughSubject<ConnectionStatusInnerViewModel::Input> input_;
};

// The card's margin in the popover.
class ConnectionStatusView : public QWidget {
public:
    explicit ConnectionStatusView(ConnectionStatusInnerView* innerView, QWidget* parent = nullptr);
    ConnectionStatusInnerView* innerView() const { return innerView_; }

private:
    ConnectionStatusInnerView* innerView_;
};

} // namespace velmora
