#include "UI/Screens/Preferences/BiometricsViewController.h"

#include <QPointer>

namespace velmora {

namespace {
class Reloader final : public BiometricsViewInteractorDelegate {
public:
    explicit Reloader(BiometricsViewController* view) : view_(view) {}
    void reload() override {
        if (view_) view_->reload();
    }

private:
    QPointer<BiometricsViewController> view_;
};
} // namespace

BiometricsViewController::BiometricsViewController(std::shared_ptr<BiometricsDataProvider> dataProvider,
                                                   std::shared_ptr<BiometricsViewInteractor> interactor, QWidget* parent)
    : SettingsScreenView(parent), dataProvider_(std::move(dataProvider)), interactor_(std::move(interactor)),
      reloader_(std::make_shared<Reloader>(this)) {
    setObjectName(QStringLiteral("BiometricsViewController"));
    interactor_->delegate = reloader_;
    dataProvider_->delegate = interactor_;
    std::weak_ptr<BiometricsDataProvider> provider = dataProvider_;
    setItemSource([provider]() -> std::vector<settings::Item> {
        auto strong = provider.lock();
        return strong ? strong->items() : std::vector<settings::Item>{};
    });
    reloadSettings();
}

void BiometricsViewController::reload() {
    if (QWidget* top = window()) {
        top->raise();
        top->activateWindow();
    }
    reloadSettings();
}

} // namespace velmora
