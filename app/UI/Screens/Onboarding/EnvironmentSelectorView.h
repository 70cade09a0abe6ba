#pragma once

#include "Core/AppSettings.h"

#include <QComboBox>
#include <QPushButton>
#include <QWidget>

#include <memory>

namespace velmora {

// The hidden switch between the production and the test service: an invisible button
// reveals the selector; a choice is stored under "environment".
class EnvironmentSelectorView : public QWidget {
public:
    explicit EnvironmentSelectorView(std::shared_ptr<AppSettings> environmentStorable, QWidget* parent = nullptr);

    QComboBox* environmentSelector() const { return selector_; }
    QPushButton* invisibleButton() const { return invisible_; }

private:
    std::shared_ptr<AppSettings> environmentStorable_;
    QPushButton* invisible_;
    QComboBox* selector_;
};

} // namespace velmora
