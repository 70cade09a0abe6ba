/*
 * Joins a country button, a digits field and a country picker into one phone entry. Typing goes
 * through formatText(), which cleans the text and then tells the delegate; choosing a country goes
 * through selectCountry(), which updates the button and the formatter together. Focus and validity
 * only steer the border, which paintEvent() gets from border(). The child widgets call back
 * through handlers that the destructor empties.
 */
#include "Common/Views/PhoneInput/PhoneInput.h"

#include "Common/Logic/Palette.h"
#include "Common/Logic/ToolkitStyles.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Common/Logic/PhoneNumberRegion.h"

#include <QHBoxLayout>
#include <QPainter>

namespace velmora {

PhoneInput::PhoneInput(std::vector<PhoneNumberCountryPtr> countryCodes, std::shared_ptr<PhoneNumberFormatter> formatter,
                       std::shared_ptr<const SearchEngine> searchEngine, std::optional<int> inputLimit,
                       std::optional<std::string> region, QWidget* parent)
    : QWidget(parent), countryCodes_(std::move(countryCodes)),
      formatter_(formatter ? std::move(formatter) : std::make_shared<PhoneNumberFormatter>()),
      searchEngine_(std::move(searchEngine)), inputLimit_(inputLimit), tooltip_(new TooltipView(this)),
      countryCodeButton_(new CountryCodeButton), spacer_(ViewHelpers::makeColoredView(InputFrame::spacerBackground)),
      textField_(new TextField) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* stack = new QHBoxLayout(this);
    stack->setContentsMargins(10, 6, 10, 6);
    stack->setSpacing(10);
    countryCodeButton_->setImageNamed(QStringLiteral("DropdownArrow"));
    QPointer<PhoneInput> self(this);
    countryCodeButton_->onMouseDown = [self] {
        if (self) {
            self->showCountryPicker();
        }
    };
    spacer_->setFixedWidth(1);
    spacer_->setFixedHeight(20);
    stack->addWidget(countryCodeButton_, 0, Qt::AlignVCenter);
    stack->addWidget(spacer_, 0, Qt::AlignVCenter);
    stack->addWidget(textField_, 1, Qt::AlignVCenter);
    setFocusProxy(textField_);

    textField_->onFocus = [self] {
        if (!self) {
            return;
        }
        self->setFocused(true);
        if (self->delegate) {
            self->delegate->phoneInputDidBeginEditing(*self);
        }
    };
    textField_->onBlur = [self] {
        if (!self) {
            return;
        }
        self->setFocused(false);
        if (self->delegate) {
            self->delegate->phoneInputDidEndEditing(*self);
        }
    };
    textField_->onReturn = [self] {
        if (self && self->delegate) {
            self->delegate->phoneInputDidPressReturn(*self);
        }
    };
    // textEdited fires for the user's edits but not for setText(), so formatText() can write the
    // cleaned text back without calling itself.
    connect(textField_, &QLineEdit::textEdited, this, [this] { formatText(); });

    std::string startRegion = region.value_or(currentLocaleRegion());
    // The first entry for the region wins; null entries are passed over.
    for (const auto& country : countryCodes_) {
        if (country && country->region == startRegion) {
            selectCountry(country);
            break;
        }
    }
}

PhoneInput::~PhoneInput() {
    // QWidget's destructor deletes the children after this object's members are gone, and a lost
    // focus or a closing picker on the way could still call these handlers, so they are emptied
    // first. The picker is null if it was never opened.
    delegate = nullptr;
    textField_->onFocus = nullptr;
    textField_->onBlur = nullptr;
    textField_->onReturn = nullptr;
    countryCodeButton_->onMouseDown = nullptr;
    if (countryCodePicker_) {
        countryCodePicker_->onDismissHandler = nullptr;
        countryCodePicker_->pickerView()->model().completionHandler = nullptr;
    }
}

void PhoneInput::setFocused(bool focused) {
    isFocused_ = focused;
    update();
}

void PhoneInput::setCurrentState(InputState state) {
    currentState_ = state;
    update();
}

InputBorder PhoneInput::border() const { return InputBorder::forState(currentState_ == InputState::invalid, isFocused_); }

void PhoneInput::formatText() {
    QString formatted = QString::fromStdString(formatter_->format(textField_->text().toStdString()));
    // setText() moves the cursor to the end, so text that is already clean is left alone and an
    // edit in the middle keeps its place.
    if (formatted != textField_->text()) {
        textField_->setText(formatted);
    }
    // Reported even when cleaning undid the edit, so the delegate may see the same text twice.
    if (delegate) {
        delegate->phoneInputDidChange(*this);
    }
}

void PhoneInput::selectCountry(const PhoneNumberCountryPtr& country) {
    phoneNumberCountry_ = country;
    if (!country) {
        return;
    }
    countryCodeButton_->title = "+" + country->code;
    countryCodeButton_->updateTitle();
    // A formatter passed to the constructor is shared, so its owner sees the country and the limit
    // change too.
    formatter_->currentCountry = country;
    formatter_->maxDigits = inputLimit_;
}

void PhoneInput::showCountryPicker() {
    // The border drops its focused look while the picker is open; the dismissal handler's focus()
    // brings it back through the field's onFocus.
    setFocused(false);
    if (!countryCodePicker_) {
        // Made at the first opening, as wide as the box is then, and reused.
        countryCodePicker_ = new ListPickerPanel(searchEngine_, width(), this);
    }
    QPointer<PhoneInput> self(this);
    countryCodePicker_->present<PhoneNumberCountry>(
        countryCodes_, this,
        [self](const PhoneNumberCountryPtr& country) {
            if (self) {
                self->selectCountry(country);
            }
        },
        [self] {
            // Runs again when the closing panel loses activation: harmless twice.
            if (self) {
                self->countryCodeButton_->setImageNamed(QStringLiteral("DropdownArrow"));
                self->focus();
            }
        });
    countryCodeButton_->setImageNamed(QStringLiteral("DropupArrow"));
}

void PhoneInput::showError(const std::string& message, QWidget* container) {
    // The invalid look stays until setCurrentState() is called again; typing does not clear it.
    setCurrentState(InputState::invalid);
    tooltip_->show(message, container, this);
}

void PhoneInput::focus() {
    // With the field already in use, the cursor and selection are left as they are.
    if (textField_->hasFocus() && window()->isActiveWindow()) {
        return;
    }
    window()->activateWindow();
    textField_->setFocus(Qt::OtherFocusReason);
    // An old selection would be replaced by the next digit typed, so it is dropped and the cursor
    // goes after the last character.
    textField_->deselect();
    textField_->setCursorPosition(static_cast<int>(textField_->text().size()));
}

void PhoneInput::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    InputBorder line = border();
    // A pen is centred on its path, so the box is drawn in by half the line width: for a width of
    // 2 it moves in by 1, and the outer half of the line is not cut off.
    QRectF box = QRectF(rect()).adjusted(line.width / 2, line.width / 2, -line.width / 2, -line.width / 2);
    painter.setPen(QPen(QtStyle::color(line.color), line.width));
    painter.setBrush(QtStyle::color(palette::inputBackground));
    painter.drawRoundedRect(box, InputFrame::cornerRadius, InputFrame::cornerRadius);
}

} // namespace velmora
