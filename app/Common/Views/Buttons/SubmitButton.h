#pragma once

#include "Common/Views/Containers/ProgressIndicator.h"

#include <QAbstractButton>
#include <memory>

namespace velmora {

// The arrow button beside an input: "SubmitButtonActiveImage" while enabled,
// "SubmitButtonInactiveImage" while not, 16 by 16 at its top left.
class SubmitButton : public QAbstractButton {
public:
    explicit SubmitButton(QWidget* parent = nullptr);

    QString imageName() const;
    ProgressIndicator& progressIndicator() { return *progressIndicator_; }
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<ProgressIndicator> progressIndicator_;
};

} // namespace velmora
