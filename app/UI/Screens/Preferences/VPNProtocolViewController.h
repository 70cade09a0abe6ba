#pragma once

#include "UI/Screens/Preferences/Logic/VPNProtocolScreenModel.h"
#include "UI/Screens/Preferences/SettingsScreenView.h"

#include <memory>

namespace velmora {

// The VPN protocol tab: one box of radio rows, rebuilt after every choice; a choice that
// would reconnect a running tunnel is confirmed in a sheet first.
class VPNProtocolViewController : public SettingsScreenView {
public:
    explicit VPNProtocolViewController(std::shared_ptr<VPNProtocolScreenModel> model, QWidget* parent = nullptr);
    ~VPNProtocolViewController() override;

    const std::shared_ptr<VPNProtocolScreenModel>& model() const { return model_; }

private:
    std::shared_ptr<VPNProtocolScreenModel> model_;
    std::vector<settings::Item> items_;
};

} // namespace velmora
