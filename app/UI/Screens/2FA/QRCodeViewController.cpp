/*
 * Renders a QR code matrix as an image and shows it on a set-up screen, with the key as text below
 * it. The constructor draws the provider's matrix once into qrImage_ and stacks headlines, image,
 * key and button in a single column. When the screen is shown, the image is scaled again from
 * qrImage_ until the column fits the screen's height. A click on the button reaches actionHandler
 * through buttnoPressed.
 */
#include "UI/Screens/2FA/QRCodeViewController.h"

#include "Core/LocalizedString.h"
#include "UI/Screens/2FA/TwoFactorViews.h"

#include <QPixmap>
#include <QVBoxLayout>

namespace velmora {

namespace {
constexpr int pixelsPerModule = 3;
}

// Paints a dark module as a block of 3 by 3 pixels on white ground: module (2, 1) covers columns 6
// to 8 of pixel rows 3 to 5.
QImage makeQRCodeImage(const QRCodeMatrix& matrix) {
    const int side = matrix.size * pixelsPerModule;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < matrix.size; ++y) {
        for (int x = 0; x < matrix.size; ++x) {
            if (!matrix.isDark(x, y)) continue;
            for (int dy = 0; dy < pixelsPerModule; ++dy) {
                // The cast holds because Format_RGB32 stores a pixel in four bytes, as QRgb does;
                // a change of format must change this write too.
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y * pixelsPerModule + dy));
                for (int dx = 0; dx < pixelsPerModule; ++dx) line[x * pixelsPerModule + dx] = qRgb(0, 0, 0);
            }
        }
    }
    return image;
}

void QRCodeViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (qrImage_.isNull() || !dataProvider->qrCode) return;
    // The image gives way first when the screen is short: fewer pixels per module, never
    // less than two, so that a camera still reads it.
    for (int scale = pixelsPerModule; scale >= 2; --scale) {
        // A code of 45 modules takes 135 pixels at scale 3 and 90 at scale 2, which frees 45
        // pixels of height. If scale 2 is still too tall, the loop ends with that size in place.
        const int side = dataProvider->qrCode->size * scale;
        // Scaling starts from the stored image, not from the pixmap on view, so repeated shows
        // lose no detail.
        qrImageView_->setPixmap(QPixmap::fromImage(qrImage_.scaled(side, side)));
        qrImageView_->setFixedSize(side, side);
        if (layout()->minimumSize().height() <= TwoFactorViews::screenHeight) break;
    }
    resize(TwoFactorViews::screenWidth, TwoFactorViews::screenHeight);
}

QImage makeQRCodeImage(const std::string& text) {
    auto matrix = makeQRCodeMatrix(text);
    return matrix ? makeQRCodeImage(*matrix) : QImage();
}

QRCodeViewController::QRCodeViewController(std::unique_ptr<QRCodeDataProvider> provider, std::function<void()> handler,
                                           QWidget* parent)
    : QWidget(parent), actionHandler(std::move(handler)), dataProvider(std::move(provider)) {
    TwoFactorViews::paintBackground(this);
    resize(TwoFactorViews::screenWidth, TwoFactorViews::screenHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 42, 40, 46);
    layout->setSpacing(0);
    auto* headlines = new CenteredHeadlinesView;
    headlines->setHeadlines(localizedString("2fa_scan_qr_code_title"), {HeadlinesBodyItem(localizedString("2fa_scan_qr_code_subtitle"))});
    layout->addWidget(headlines);
    layout->addSpacing(24);

    // The provider must not be null. Without a qrCode, qrImage_ stays null and the image label
    // empty, while the key's text is still shown.
    if (dataProvider->qrCode) qrImage_ = makeQRCodeImage(*dataProvider->qrCode);
    qrImageView_ = new QLabel;
    qrImageView_->setAlignment(Qt::AlignCenter);
    if (!qrImage_.isNull()) {
        qrImageView_->setPixmap(QPixmap::fromImage(qrImage_));
        qrImageView_->setFixedSize(qrImage_.size());
    }
    // The image gives way first when the screen is short.
    qrImageView_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    layout->addWidget(qrImageView_, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    codeLabel_ = TwoFactorViews::makeLabel(dataProvider->activationKey.token, Font::appFont(AppFont::sfProTextRegular, 11),
                                           Color::white());
    codeLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(codeLabel_);
    layout->addSpacing(16);
    actionButton_ = new RoundedCTAButton(RoundedCTAButton::Style::primary);
    actionButton_->setTitle(localizedString("next"));
    actionButton_->setFixedSize(156, 28);
    connect(actionButton_, &QAbstractButton::clicked, this, [this] { buttnoPressed(); });
    layout->addWidget(actionButton_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

} // namespace velmora
