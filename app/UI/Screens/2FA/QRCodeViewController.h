#pragma once

#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/2FA/Logic/QRCodeDataProvider.h"
#include "UI/Screens/2FA/TwoFactorScreenController.h"

#include <QImage>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>

namespace velmora {

// The QR image of a text: 3 by 3 pixels per module, dark on white with the quiet zone;
// a null image when the text cannot be drawn (not ASCII, too long).
QImage makeQRCodeImage(const std::string& text);
QImage makeQRCodeImage(const QRCodeMatrix& matrix);

// The authenticator app's key as a QR code of its key URI and as text; "next" goes on.
class QRCodeViewController : public QWidget, public TwoFactorScreenController {
public:
    QRCodeViewController(std::unique_ptr<QRCodeDataProvider> dataProvider, std::function<void()> actionHandler,
                         QWidget* parent = nullptr);

    std::function<void()> actionHandler;
    const std::unique_ptr<QRCodeDataProvider> dataProvider;

    QLabel* qrImageView() const { return qrImageView_; }
    NSLabel* codeLabel() const { return codeLabel_; }
    RoundedCTAButton* actionButton() const { return actionButton_; }
    const QImage& qrImage() const { return qrImage_; }

    void buttnoPressed() {
        if (actionHandler) actionHandler();
    }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QImage qrImage_;
    QLabel* qrImageView_;
    NSLabel* codeLabel_;
    RoundedCTAButton* actionButton_;
};

} // namespace velmora
