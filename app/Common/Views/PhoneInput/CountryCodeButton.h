#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

// The phone input's dialling-code button: the code ("+44") and an arrow image side by
// side, 4 points apart; a mouse-down anywhere runs onMouseDown.
class CountryCodeButton : public QWidget {
public:
    explicit CountryCodeButton(QWidget* parent = nullptr);

    bool isEnabled = true;
    std::optional<std::string> title;
    std::function<void()> onMouseDown;

    void setImage(const QPixmap& image);
    QString imageName() const { return imageName_; }
    void setImageNamed(const QString& name);
    // Shows title in "SF Pro Text Medium" 13, white, or white at 0.75 while disabled.
    void updateTitle();

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* imageView() const { return imageView_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* titleLabel_;
    QLabel* imageView_;
    QString imageName_;
};

} // namespace velmora
