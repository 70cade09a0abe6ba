#pragma once

#include "Auth/LocalAuthenticator.h"
#include "Auth/LocalVPNAuthenticator.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace velmora {

// Asks the member to set up local authentication the organization requires, and
// confirms when it is on. Started by the connection code after a refused attempt.
class BiometricsSetupWizard : public Wizard, public std::enable_shared_from_this<BiometricsSetupWizard> {
public:
    explicit BiometricsSetupWizard(std::shared_ptr<LocalAuthenticator> localAuthenticator);
    ~BiometricsSetupWizard() override;

    // The completion is not used.
    void start(std::function<void()> completion) override;
    void showCompletion();
    QWidget* alertWindow() const { return alertWindow_; }

private:
    void setContent(QWidget* content);

    std::shared_ptr<LocalAuthenticator> localAuthenticator_;
    QPointer<QWidget> alertWindow_;
};

} // namespace velmora
