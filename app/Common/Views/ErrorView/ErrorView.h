#pragma once

#include "Common/Views/ErrorMessageView/ErrorMessageView.h"

namespace velmora {

// A pale red box inside a form with an error message.
class ErrorView : public QWidget {
public:
    explicit ErrorView(QWidget* parent = nullptr);

    ErrorMessageView* errorMessageView() const { return errorMessageView_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ErrorMessageView* errorMessageView_;
};

} // namespace velmora
