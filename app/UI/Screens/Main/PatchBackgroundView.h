#pragma once

#include <QString>
#include <QWidget>

namespace velmora {

// An image stretched as a nine-part patch over the whole view.
class PatchBackgroundView : public QWidget {
public:
    explicit PatchBackgroundView(QString backgroundImage, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString backgroundImage_;
};

} // namespace velmora
