#pragma once

#include "Common/Views/Containers/Spinner.h"

#include <QObject>
#include <QPointer>

namespace velmora {

// A spinner that stands in for a view while a request runs: the view is hidden and the
// spinner, 16 by 16, takes its centre.
class ProgressIndicator : public QObject {
public:
    explicit ProgressIndicator(const QColor& tint = Qt::white);
    ~ProgressIndicator() override;

    Spinner* progressIndicator() const { return spinner_; }
    QWidget* placeholder() const { return placeholder_; }

    void startAnimating(QWidget* placeholder);
    void stopAnimating();

    // Colours the spinner; an invalid colour removes an earlier tint (white).
    static void tintProgressIndicator(const QColor& color, Spinner* indicator);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    QPointer<Spinner> spinner_;
    QPointer<QWidget> placeholder_;
};

} // namespace velmora
