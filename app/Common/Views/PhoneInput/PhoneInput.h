#pragma once

#include "Common/Views/Picker/ListPickerPanel.h"
#include "Common/Views/PhoneInput/PhoneInputDelegate.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "Common/Logic/PhoneNumberFormatter.h"
#include "Common/Views/PhoneInput/CountryCodeButton.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

namespace velmora {

// The phone number entry: the country's dialling code with an arrow, a thin divider and
// the digits field in one bordered box. The code button opens a searchable country list
// under the box; the text is kept to digits by the formatter.
class PhoneInput : public QWidget {
public:
    enum class InputState { valid, invalid };

    // region: the region to start from; by default the current locale's ("US" when it
    // has none). No country of that region: no code and no digit limit until one is chosen.
    PhoneInput(std::vector<PhoneNumberCountryPtr> countryCodes, std::shared_ptr<PhoneNumberFormatter> formatter,
               std::shared_ptr<const SearchEngine> searchEngine, std::optional<int> inputLimit,
               std::optional<std::string> region = std::nullopt, QWidget* parent = nullptr);
    ~PhoneInput() override;

    PhoneInputDelegate* delegate = nullptr; // not owned

    const std::vector<PhoneNumberCountryPtr>& countryCodes() const { return countryCodes_; }
    PhoneNumberFormatter& formatter() { return *formatter_; }
    CountryCodeButton* countryCodeButton() const { return countryCodeButton_; }
    TextField* textField() const { return textField_; }
    TooltipView* tooltip() const { return tooltip_; }
    ListPickerPanel* countryCodePicker() const { return countryCodePicker_; }
    const PhoneNumberCountryPtr& phoneNumberCountry() const { return phoneNumberCountry_; }
    bool isFocused() const { return isFocused_; }
    InputState currentState() const { return currentState_; }
    void setCurrentState(InputState state);

    void selectCountry(const PhoneNumberCountryPtr& country);
    void showCountryPicker();
    void showError(const std::string& message, QWidget* container);
    void focus();
    InputBorder border() const;

    QSize sizeHint() const override { return {280, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setFocused(bool focused);
    void formatText();

    std::vector<PhoneNumberCountryPtr> countryCodes_;
    std::shared_ptr<PhoneNumberFormatter> formatter_;
    std::shared_ptr<const SearchEngine> searchEngine_;
    std::optional<int> inputLimit_;
    TooltipView* tooltip_;
    CountryCodeButton* countryCodeButton_;
    QWidget* spacer_;
    TextField* textField_;
    QPointer<ListPickerPanel> countryCodePicker_;
    bool isFocused_ = false;
    PhoneNumberCountryPtr phoneNumberCountry_;
    InputState currentState_ = InputState::valid;
};

} // namespace velmora
