#pragma once

#include "Common/Views/Dropdown/DropdownView.h"
#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Preferences/Logic/AutoConnectViewModel.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <memory>

namespace velmora {

// The Auto-connect tab: the current Wi-Fi network with its trust button, the two
// auto-connect switches, the gateway to connect to, the always-on information line and the
// trusted networks with a button that removes the selected one. Network names are shown
// as plain text.
class AutoConnectViewController : public QWidget {
public:
    static constexpr int rowHeight = 28;

    explicit AutoConnectViewController(std::shared_ptr<AutoConnectViewModel> model, QWidget* parent = nullptr);
    ~AutoConnectViewController() override;

    const std::shared_ptr<AutoConnectViewModel>& model() const { return model_; }
    NSLabel* currentNetworkLabel() const { return currentNetworkLabel_; }
    NSLabel* currentNetwork() const { return currentNetwork_; }
    QPushButton* trustNetworkButton() const { return trustNetworkButton_; }
    QWidget* infoStackView() const { return infoStackView_; }
    NSLabel* infoTextLabel() const { return infoTextLabel_; }
    QCheckBox* connectOnUntrustedWiFi() const { return connectOnUntrustedWiFi_; }
    QCheckBox* connectOnAppLaunch() const { return connectOnAppLaunch_; }
    DropdownView* connectToView() const { return connectToView_; }
    NSLabel* trustedNetworksLabel() const { return trustedNetworksLabel_; }
    QListWidget* tableView() const { return tableView_; }
    QToolButton* segmentedControl() const { return segmentedControl_; }

private:
    void render();

    std::shared_ptr<AutoConnectViewModel> model_;
    NSLabel* currentNetworkLabel_;
    NSLabel* currentNetwork_;
    QPushButton* trustNetworkButton_;
    QWidget* infoStackView_;
    NSLabel* infoTextLabel_;
    QCheckBox* connectOnUntrustedWiFi_;
    QCheckBox* connectOnAppLaunch_;
    DropdownView* connectToView_;
    NSLabel* trustedNetworksLabel_;
    QListWidget* tableView_;
    QToolButton* segmentedControl_;
    bool rendering_ = false;
};

} // namespace velmora
