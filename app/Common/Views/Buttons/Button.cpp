#include "Common/Views/Buttons/Button.h"

namespace velmora {

Button::Button(QWidget* parent) : QPushButton(parent) { setCursor(cursor_); }

} // namespace velmora
