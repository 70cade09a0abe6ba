#pragma once

#include "Common/Views/Containers/ProgressIndicator.h"
#include "Common/Views/Labels/NSLabel.h"
#include "Core/AnalyticsTracker.h"
#include "UI/Screens/Preferences/Logic/AccountDataProvider.h"
#include "UI/Screens/Preferences/Logic/PreferencesProtocols.h"

#include "platform/concurrency/NotificationCenter.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// The Account tab: the member's e-mail and organization, log out (confirmed), and the
// two-factor section whose buttons start the coordinator's flows.
class AccountViewController : public QWidget {
public:
    using ViewType = AccountDataProvider::ViewType;

    struct Dependencies {
        std::function<std::optional<std::string>()> email;          // the stored member's
        std::function<std::optional<std::string>()> organizationId; // "organizationId"
        std::function<void(bool initiatedByUser)> logout;
        std::shared_ptr<AccountDataProvider> accountDataProvider;
        std::shared_ptr<AnalyticsTracker> tallyra;
    };

    AccountViewController(Dependencies dependencies, std::weak_ptr<AccountViewController2FADelegate> delegate,
                          QWidget* parent = nullptr);

    NSLabel* emailLabel() const { return emailLabel_; }
    NSLabel* organizationLabel() const { return organizationLabel_; }
    QPushButton* logoutButton() const { return logoutButton_; }
    QVBoxLayout* twoFactorStackView() const { return twoFactorStackView_; }
    // The section's row widgets, in order.
    std::vector<QWidget*> twoFactorRows() const;
    QMessageBox* lastSheet() const { return lastSheet_; }

    void reloadAccount();
    void signOut();

private:
    QWidget* makeRow(const ViewType& row);
    // Starts the spinner in place of the button, then runs the flow; its completion stops it.
    void runFlow(QPushButton* button, std::function<void(std::function<void()>)> flow);

    Dependencies dependencies_;
    std::weak_ptr<AccountViewController2FADelegate> delegate_;
    NSLabel* emailLabel_;
    NSLabel* organizationLabel_;
    QPushButton* logoutButton_;
    QVBoxLayout* twoFactorStackView_;
    ProgressIndicator progressIndicator_;
    QPointer<QMessageBox> lastSheet_;
    platform::ObserverToken methodsObserver_;
};

} // namespace velmora
