#pragma once

#include <QLabel>
#include <QString>

namespace velmora {

// An image by name from the toolkit's artwork, drawn at a fixed size and opacity.
class ImageView : public QLabel {
public:
    explicit ImageView(QWidget* parent = nullptr);
    ImageView(const QString& name, QSize size, QWidget* parent = nullptr);

    // An empty name clears the image.
    void setImage(const QString& name, QSize size = {});
    QString imageName() const { return name_; }
    void setAlphaValue(double alpha);
    double alphaValue() const { return alpha_; }

private:
    void redraw();

    QString name_;
    QSize size_;
    double alpha_ = 1.0;
};

} // namespace velmora
