#pragma once

#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Dialogs/Logic/FingerprintSheetModel.h"

#include "platform/desktop/LAPrompt.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace velmora {

// The small window shown while the fingerprint reader waits: the reason, what the reader
// said last, "Use passcode" (or "Use password") and "Cancel". Closing it cancels. The
// system context makes one per check (main queue only).
class FingerprintSheet : public platform::LAPrompt {
public:
    ~FingerprintSheet() override;

    void show(const std::string& reason, const std::string& cancelTitle, Fallback fallback,
              std::function<void(Choice)> onChoice) override;
    void update(platform::FingerprintScan scan) override;
    void close() override;

    QWidget* window() const { return window_; }
    const FingerprintSheetModel* model() const { return model_.get(); }

private:
    void refresh();

    std::shared_ptr<FingerprintSheetModel> model_;
    QPointer<QWidget> window_;
    QPointer<NSLabel> status_;
};

} // namespace velmora
