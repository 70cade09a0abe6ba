#pragma once

#include <QMessageBox>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// The standard alert shown as a sheet on the window of a view. Neither shows anything
// when the view is not in a shown window. Both return the alert (or null) for tests.
enum class AlertStyle { warning, informational, critical };

using ConfirmationButton = std::pair<std::string, std::function<void()>>;

// One button per pair, in order; the chosen button's handler runs when it has one.
QMessageBox* presentConfirmationSheet(QWidget* view, const std::string& title, const std::string& message,
                                      AlertStyle style, const std::vector<ConfirmationButton>& buttons);
// A "close" button and, when asked, a second one; no button does anything but end the sheet.
QMessageBox* presentAlertSheet(QWidget* view, const std::string& title, const std::string& message,
                               bool showsSecondButton, const std::string& secondButtonTitle, AlertStyle style);

} // namespace velmora
