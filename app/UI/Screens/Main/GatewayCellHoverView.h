#pragma once

#include "UI/Screens/Main/ImageView.h"
#include "UI/Screens/Main/PatchBackgroundView.h"

#include <QWidget>

namespace velmora {

// The background a gateway row shows under the pointer, with the drag handle that rows
// of the pinned section show on it.
class GatewayCellHoverView : public QWidget {
public:
    explicit GatewayCellHoverView(QWidget* parent = nullptr);

    ImageView* dragImageView() const { return dragImageView_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    PatchBackgroundView* hoverView_;
    ImageView* dragImageView_;
};

} // namespace velmora
