#pragma once

#include "Auth/LocalVPNAuthenticator.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace velmora {

// Explains where connection credentials are kept before the first connection that needs
// them; the completion runs once the member pressed the screen's button.
class KeychainAccessIntroductionWizard : public Wizard,
                                         public std::enable_shared_from_this<KeychainAccessIntroductionWizard> {
public:
    ~KeychainAccessIntroductionWizard() override;
    void start(std::function<void()> completion) override;
    QWidget* window() const { return window_; }

private:
    QPointer<QWidget> window_;
};

} // namespace velmora
