// The two-factor screens in each state, for velmora_ui_gallery.

#include "Common/Views/Picker/ListPickerPanel.h"
#include "Common/Views/Picker/ListPickerView.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/2FA/Choose2FAMethodViewController.h"
#include "UI/Screens/2FA/EnterPhoneNumberViewController.h"
#include "UI/Screens/2FA/Logic/TwoFactorCoordinator.h"
#include "UI/Screens/2FA/Logic/VerifyAuthCodeAdapter.h"
#include "UI/Screens/2FA/Logic/VerifySetupSMSCodeAdapter.h"
#include "UI/Screens/2FA/Logic/VerifySetupTOTPCodeAdapter.h"
#include "UI/Screens/2FA/QRCodeViewController.h"
#include "UI/Screens/2FA/RecoveryCodeInputViewController.h"
#include "UI/Screens/2FA/RecoveryCodesViewController.h"
#include "UI/Screens/2FA/SuggestTOTPAppViewController.h"
#include "UI/Screens/2FA/TwoFactorAlertViewController.h"
#include "UI/Screens/2FA/VerifyCodeViewController.h"

#include "platform/concurrency/RunLoop.h"

#include "GallerySupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>

#include <cstdio>
#include <stdexcept>

namespace velmora {
namespace {

void pump(int milliseconds) { gallery::pump(milliseconds); }

// Puts these pictures under a common prefix: "phone-empty" is written as "2fa-phone-empty".
bool save(const QImage& image, const QDir& out, const QString& name) {
    return gallery::writePNG(image, out, QStringLiteral("2fa-") + name);
}

// Calling show on a visible widget changes nothing, so the same screen can be shot again after
// each change of state. Callers pass a longer wait, 100 or 300 ms, where an error should be in the
// picture.
QImage shot(QWidget& screen, int waitMilliseconds = 60) {
    screen.show();
    pump(waitMilliseconds);
    return screen.grab().toImage();
}

// Wraps the text as an exception_ptr, the form in which the error callbacks take their failure;
// the message is what the exception's what() returns.
std::exception_ptr failure(const char* message) { return std::make_exception_ptr(std::runtime_error(message)); }

// Every handler of the screens: answers a request with a failure when asked, else leaves it pending.
class SceneHandler : public Auth2FAFlowCodeHandler,
                     public Setup2FASMSCodeHandler,
                     public Setup2FATOTPCodeHandler,
                     public Setup2FAPhoneNumberHandler,
                     public Setup2FASuggestTOTPAppHandler,
                     public Setup2FAChooseMethodHandler,
                     public Setup2FARecoveryCodesHandler {
public:
    // While this is null, requests are left unanswered, which holds a screen in its busy state for
    // a picture. It is read when a request arrives, so set it before the request, and reset it if
    // later scenes share the handler. The text is not copied, so it must outlive its use; the
    // scenes assign string literals.
    const char* failWith = nullptr;
    // Answers at once, inside the request: the screen's error callback has run by the time its
    // call to the handler returns. The success callbacks are never called, so no request can
    // succeed here.
    void fail(const TwoFactorErrorCallback& onError) {
        if (failWith && onError) onError(failure(failWith));
    }
    void verifyCode(const std::string&, const TwoFactorAuthMethodData&, TwoFactorErrorCallback e) override { fail(e); }
    void resendCode(const std::string&, TwoFactorSuccessCallback, TwoFactorErrorCallback e) override { fail(e); }
    // Like the other empty overrides, swallows the choice, so the scene stays on the screen being
    // drawn.
    void useAlternateMethod(const TwoFactorAuthMethodData&) override {}
    void useRecoveryCode(const std::string&) override {}
    void verifySMSCode(const std::string&, TwoFactorErrorCallback e) override { fail(e); }
    void resendSMSCode(const std::string&, TwoFactorSuccessCallback, TwoFactorErrorCallback e) override { fail(e); }
    void verifyTOTPCode(const std::string&, const TwoFactorActivationKey&, TwoFactorErrorCallback e) override { fail(e); }
    void sendVerificationCode(const std::string&, TwoFactorErrorCallback e) override { fail(e); }
    void fetchActivationKey(TwoFactorSuccessCallback, TwoFactorErrorCallback e) override { fail(e); }
    void chooseTOTPMethod() override {}
    void chooseSMSMethod() override {}
    void completeSetup() override {}
};

// The config exists only when a phone number is given: method(M::sms, "+37060000000") carries one
// with that number, while method(M::totp) has none.
TwoFactorAuthMethodData method(TwoFactorAuthMethod::Method m, std::optional<std::string> phone = std::nullopt) {
    std::optional<TwoFactorAuthMethodConfig> config;
    if (phone) config = TwoFactorAuthMethodConfig(phone);
    return {TwoFactorAuthMethod(m, true, config), "token"};
}

// Hands each character to the cell of the same index, as if typed: "123456" gives "1" to cell 0
// and "6" to cell 5. It always starts at cell 0 and cuts the string by bytes, so codes should be
// plain ASCII and no longer than the field.
void type(CodeInput* input, const std::string& code) {
    for (std::size_t i = 0; i < code.size(); ++i) input->cellDidReceiveInput(static_cast<int>(i), code.substr(i, 1));
}

// The four scenes share one handler, so failWith must be null again before a scene that needs a
// request left pending. Each screen is destroyed at the end of its block.
bool verifyScreens(const QDir& out) {
    using M = TwoFactorAuthMethod::Method;
    auto handler = std::make_shared<SceneHandler>();
    bool ok = true;
    {
        VerifyCodeViewController screen(std::make_shared<VerifySetupSMSCodeAdapter>("+447700900123", handler));
        ok = save(shot(screen), out, "verify-sms-setup-countdown") && ok;
        type(screen.codeInputField(), "123456");
        ok = save(shot(screen), out, "verify-sms-setup-six-digits") && ok;
        // With failWith null the handler never answers, so the screen is still waiting when the
        // next picture is taken.
        screen.enableButton()->click();
        ok = save(shot(screen), out, "verify-sms-setup-busy") && ok;
    }
    {
        // Set ahead of the click, because the handler answers while the click is still being
        // handled.
        handler->failWith = "The verification code is incorrect.";
        VerifyCodeViewController screen(std::make_shared<VerifySetupTOTPCodeAdapter>(TwoFactorActivationKey(std::string("K")), handler));
        // The picture is dropped; the call is there to show the screen and run its events before
        // the code is typed.
        shot(screen);
        type(screen.codeInputField(), "123456");
        screen.enableButton()->click();
        ok = save(shot(screen, 300), out, "verify-totp-setup-error") && ok;
        // Without this reset the sign-in scenes below, which use the same handler, would get an
        // error in place of a pending request.
        handler->failWith = nullptr;
    }
    {
        VerifyCodeViewController screen(std::make_shared<VerifyAuthCodeAdapter>(method(M::totp), method(M::sms), handler));
        ok = save(shot(screen), out, "verify-sign-in-totp-with-alternate") && ok;
        // No button is clicked here, unlike in the setup scenes: the next picture is taken
        // straight after the sixth digit.
        type(screen.codeInputField(), "123456");
        ok = save(shot(screen), out, "verify-sign-in-busy") && ok;
    }
    {
        VerifyCodeViewController screen(std::make_shared<VerifyAuthCodeAdapter>(method(M::sms, "+37060000000"), std::nullopt, handler));
        ok = save(shot(screen), out, "verify-sign-in-sms-countdown") && ok;
        screen.logic().countdown().onTimer();  // a tick, as the clock would give it
        // With no end date left, the next tick counts as the last one, so the scene need not wait
        // out the real countdown.
        screen.logic().countdown().endDate.reset();
        screen.logic().countdown().onTimer();  // the end: the resend link is back
        ok = save(shot(screen), out, "verify-sign-in-sms-resend") && ok;
    }
    return ok;
}

// Takes one screen through all its states in turn, so the order matters: each step starts from
// what the one before it left. The picker at the end, for instance, is drawn over the screen that
// still holds 7700900123 and the failed send.
bool phoneScreens(const QDir& out) {
    auto handler = std::make_shared<SceneHandler>();
    bool ok = true;
    EnterPhoneNumberViewController screen(handler, std::string("GB"));
    ok = save(shot(screen), out, "phone-empty") && ok;
    screen.phoneInputField()->textField()->setText("123");
    // Qt's setText does not emit textEdited, so the signal is raised by hand for whatever reacts
    // to the user's typing.
    screen.phoneInputField()->textField()->textEdited("123");
    // The length check runs when editing ends, so the field has to gain the focus before it can
    // lose it. The short pump lets the gain be handled first.
    screen.phoneInputField()->textField()->setFocus();
    pump(20);
    screen.phoneInputField()->textField()->clearFocus();
    ok = save(shot(screen, 300), out, "phone-too-short") && ok;
    screen.phoneInputField()->textField()->setText("7700900123");
    screen.phoneInputField()->textField()->textEdited("7700900123");
    ok = save(shot(screen), out, "phone-ready") && ok;
    // Set before the press, since the failure comes back during the request itself.
    handler->failWith = "This phone number is not valid for text messages.";
    screen.actionButtonPressed();
    ok = save(shot(screen, 300), out, "phone-error") && ok;
    // The picker is a window of its own: draw it where it stands over the screen.
    screen.phoneInputField()->showCountryPicker();
    pump(100);
    QImage page = screen.grab().toImage();
    // If no picker is open, the page is saved without one.
    if (ListPickerPanel* panel = screen.phoneInputField()->countryCodePicker()) {
        panel->pickerView()->textField()->setText("+44");
        pump(60);
        // Turns the panel's place on the desktop into a place on the page. With the screen's
        // corner at (100, 80) and the panel at (235, 284), the panel is drawn at (135, 204).
        QPoint at = panel->pos() - screen.mapToGlobal(QPoint(0, 0));
        // Lives only in this block, so painting on the page has ended before the page is saved.
        QPainter painter(&page);
        painter.drawImage(at, panel->grab().toImage());
        panel->close();
    }
    return save(page, out, "phone-picker-open") && ok;
}

bool setupScreens(const QDir& out) {
    auto handler = std::make_shared<SceneHandler>();
    bool ok = true;
    {
        auto texts = TwoFactorCoordinator::chooseSetupMethodScreen(true, handler);
        // The factory returns a screen without a parent, so the unique_ptr has to delete it.
        std::unique_ptr<Choose2FAMethodViewController> screen(
            TwoFactorScreensFactory::makeChoose2FAMethodScreen(texts.title, texts.subtitle, handler));
        ok = save(shot(*screen), out, "choose-method-forced") && ok;
    }
    {
        SuggestTOTPAppViewController screen(handler);
        ok = save(shot(screen), out, "suggest-app") && ok;
        // Set after the first picture, so only the request made by the button fails.
        handler->failWith = "Something went wrong. Please try again.";
        screen.buttonPressed();
        ok = save(shot(screen, 100), out, "suggest-app-error") && ok;
        handler->failWith = nullptr;
    }
    {
        // Stands in for the stored organization with a fixed id and ignores writes, so the picture
        // does not depend on a real account. It is passed by pointer and declared before the
        // screen, so it outlives it.
        class Organization : public OrganizationIdStorage {
        public:
            std::optional<std::string> organizationId() const override { return "acme-corp"; }
            void setOrganizationId(const std::optional<std::string>&) override {}
        } organization;
        QRCodeViewController screen(std::make_unique<QRCodeDataProvider>(TwoFactorActivationKey(std::string("JBSWY3DPEHPK3PXP")), &organization),
                                    [] {});
        ok = save(shot(screen), out, "qr-code") && ok;
        // The same key with no storage behind it, so there is no organization id to show.
        QRCodeViewController keyOnly(std::make_unique<QRCodeDataProvider>(TwoFactorActivationKey(std::string("JBSWY3DPEHPK3PXP")), nullptr), [] {});
        ok = save(shot(keyOnly), out, "qr-code-without-organization") && ok;
    }
    {
        std::vector<TwoFactorRecoveryCode> codes;
        // Ten sample codes of ten characters each, to fill the list.
        for (const char* code : {"a1b2c3d4e5", "f6g7h8i9j0", "k1l2m3n4o5", "p6q7r8s9t0", "u1v2w3x4y5", "z6a7b8c9d0",
                                 "e1f2g3h4i5", "j6k7l8m9n0", "o1p2q3r4s5", "t6u7v8w9x0"}) {
            codes.emplace_back(std::string(code));
        }
        RecoveryCodesViewController screen(TwoFactorAuthMethod::Method::totp,
                                           std::make_unique<RecoveryCodesDataProvider>(TwoFactorRecoveryCodesList(codes)), handler);
        ok = save(shot(screen), out, "recovery-codes") && ok;
    }
    {
        RecoveryCodeInputViewController screen(method(TwoFactorAuthMethod::Method::recovery), handler);
        ok = save(shot(screen), out, "recovery-code-input") && ok;
        // Three characters leave the field partly filled, for a picture of a code still being
        // typed.
        type(screen.codeInputField(), "ab1");
        ok = save(shot(screen), out, "recovery-code-input-typing") && ok;
        // type() starts again at the first cell, so the three characters from the last picture are
        // cleared first.
        screen.codeInputField()->clear();
        // Has to be in place before the typing, as no button is pressed afterwards.
        handler->failWith = "The recovery code is not valid.";
        type(screen.codeInputField(), "abcde12345");
        ok = save(shot(screen, 300), out, "recovery-code-input-error") && ok;
    }
    return ok;
}

// Draws the first alerts through presentTwoFactorAlert, the way the program shows them, and the
// two for disabling a method as bare widgets.
bool alerts(const QDir& out) {
    struct Row {
        const char* name;
        bool compact;
        std::string title, subtitle, primary;
        std::optional<std::string> secondary;
    };
    // The texts are localization keys, looked up in the loop below; the name goes into the
    // picture's file name.
    const Row rows[]{
        {"alert-recovery-codes", true, "2fa_recovery_codes_alert_title", "2fa_totp_recovery_codes_alert_subtitle",
         "2fa_recovery_codes_alert_primary_action_title", "2fa_recovery_codes_alert_secondary_action_title"},
        {"alert-alternative-enabled", false, "2fa_alternative_method_enabled_title", "2fa_alternative_method_enabled_subtitle",
         "2fa_alternative_method_enabled_action_title", std::nullopt},
        {"alert-offer-alternative", false, "2fa_enable_alternative_method_title", "2fa_enable_alternative_method_subtitle",
         "2fa_enable_alternative_sms_method_action_title", "2fa_enable_alternative_method_skip_action_title"},
        {"alert-method-disabled", false, "2fa_disabled_totp_success_title", "2fa_disabled_success_subtitle", "ok", std::nullopt},
    };
    bool ok = true;
    for (const auto& row : rows) {
        // The window is reached only through this hook, so it is set before the alert is
        // presented. It takes the picture, then presses the primary button to answer the alert. It
        // holds ok and row by reference, and each turn replaces it with one for its own row.
        setTwoFactorAlertPresentedHook([&](QWidget* window, TwoFactorAlertViewController* alert) {
            pump(60);
            ok = save(window->grab().toImage(), out, row.name) && ok;
            alert->primaryButtnoPressed();
        });
        std::optional<TwoFactorAlertAction> secondary;
        if (row.secondary) secondary = TwoFactorAlertAction{localizedString(*row.secondary), {}};
        presentTwoFactorAlert(nullptr, localizedString(row.title), localizedString(row.subtitle),
                              {localizedString(row.primary), {}}, secondary, row.compact);
    }
    // The last hook refers to locals of this function and must not outlive them.
    setTwoFactorAlertPresentedHook({});
    for (bool last : {false, true}) {
        auto payload = TwoFactorCoordinator::disableMethodAlert(TwoFactorAuthMethod::Method::sms, last, {}, {});
        TwoFactorAlertViewController alert(payload.headlines, payload.primaryAction, payload.secondaryAction);
        // These alerts are shown without the presenting call, so their width is set here.
        alert.setFixedWidth(500);
        ok = save(shot(alert), out, last ? "alert-disable-last-mandatory" : "alert-disable") && ok;
    }
    return ok;
}

} // namespace

// Each group runs even after an earlier one failed, and the result is true only when all four
// succeed.
bool twoFactorScenes(const QDir& out) {
    bool ok = verifyScreens(out);
    ok = phoneScreens(out) && ok;
    ok = setupScreens(out) && ok;
    return alerts(out) && ok;
}

} // namespace velmora
