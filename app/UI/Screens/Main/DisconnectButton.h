#pragma once

#include "Common/Views/Buttons/SecondaryButton.h"
#include "UI/Screens/Main/ImageView.h"

namespace velmora {

// The round button that ends a tunnel, drawn by its image.
class DisconnectButton : public SecondaryButton {
public:
    explicit DisconnectButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {22, 22}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ImageView* imageView_;
};

} // namespace velmora
