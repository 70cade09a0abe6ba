#pragma once

#include "Common/Views/Containers/Spinner.h"
#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Main/MainListCell.h"

namespace velmora {

// The list while the gateways load: a spinning indicator and "loading_gateways".
class LoadingGatewaysView : public MainListCell {
public:
    explicit LoadingGatewaysView(QWidget* parent = nullptr);
    Spinner* loadingSpinner() const { return loadingSpinner_; }
    NSLabel* loadingTitle() const { return loadingTitle_; }

private:
    Spinner* loadingSpinner_;
    NSLabel* loadingTitle_;
};

} // namespace velmora
