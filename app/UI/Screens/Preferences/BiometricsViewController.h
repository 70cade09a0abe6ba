#pragma once

#include "UI/Screens/Preferences/Logic/BiometricsDataProvider.h"
#include "UI/Screens/Preferences/Logic/BiometricsViewInteractor.h"
#include "UI/Screens/Preferences/SettingsScreenView.h"

namespace velmora {

// The local-authentication tab: its rows, rebuilt after each of its own flows.
class BiometricsViewController : public SettingsScreenView {
public:
    BiometricsViewController(std::shared_ptr<BiometricsDataProvider> dataProvider,
                             std::shared_ptr<BiometricsViewInteractor> interactor, QWidget* parent = nullptr);

    // Shows the rows again; the application comes forward first.
    void reload();

private:
    std::shared_ptr<BiometricsDataProvider> dataProvider_;
    std::shared_ptr<BiometricsViewInteractor> interactor_;
    std::shared_ptr<BiometricsViewInteractorDelegate> reloader_;
};

} // namespace velmora
