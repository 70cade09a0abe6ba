// velmora_ui_gallery --out DIR [--only GROUP,...]: renders every toolkit control in its
// states on Qt's offscreen platform and writes one PNG per scene, for a person to look at;
// --only keeps to the named groups (controls, main, two-factor, shell, preferences,
// preferences-tabs, live-chat, onboarding).

#include "Common/Logic/LabelStyleGroup.h"
#include "Common/Logic/Palette.h"
#include "Common/Views/Buttons/CheckButton.h"
#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/Buttons/SecondaryButton.h"
#include "Common/Views/Buttons/SubmitButton.h"
#include "Common/Views/Buttons/ToggleButton.h"
#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "Common/Views/Containers/PopoverView.h"
#include "Common/Views/Containers/ProgressIndicator.h"
#include "Common/Views/Containers/RadialGradientLayer.h"
#include "Common/Views/Dropdown/DropdownView.h"
#include "Common/Views/ErrorView/ErrorView.h"
#include "Common/Views/Labels/NSBorderedLabel.h"
#include "Common/Views/LoginButtonsStackView/LoginButtonsStackView.h"
#include "Common/Views/PhoneInput/PhoneInput.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/UiToolkit.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Common/Views/TextInput/CodeInput/CodeInput.h"
#include "Common/Views/TextInput/TextInput.h"
#include "Common/Logic/CountrySearch.h"
#include "UI/Gallery/OnboardingGallery.h"
#include "platform/concurrency/RunLoop.h"

#include "GallerySupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace velmora;

namespace velmora {
// The main screen's scenes (MainScreenScenes.cpp).
bool mainScreenScenes(const QDir& out);
// The two-factor screens (TwoFactorGallery.cpp).
bool twoFactorScenes(const QDir& out);
// The tray program's windows (ShellScenes.cpp).
bool shellScenes(const QDir& out);
// The preferences window and its tabs (PreferencesGallery.cpp).
bool preferencesScenes(const QDir& out);
// The forced-settings window and the smart remote access and Auto-connect tabs (PreferencesTabsScenes.cpp).
bool preferencesTabScenes(const QDir& out);
// The support chat window (LiveChatScenes.cpp); its web engine is set up before the application.
void prepareLiveChatScenes();
bool liveChatScenes(const QDir& out);
} // namespace velmora

namespace {

// Short name for the gallery's shared helper. Scenes call it after a change that needs the event
// loop, such as showing a window or starting a spinner, and before they take the picture.
void pump(int milliseconds) { gallery::pump(milliseconds); }

// A dark page with a caption above each row of controls.
class Scene {
public:
    // Dark scenes sit on the window colour; light ones on the settings pages' grey.
    explicit Scene(bool light = false) : root_(std::make_unique<QWidget>()), grid_(new QGridLayout(root_.get())) {
        grid_->setContentsMargins(20, 20, 20, 20);
        grid_->setHorizontalSpacing(16);
        grid_->setVerticalSpacing(10);
        // Set on the root, so the page colour lies behind every control. The same choice is kept
        // in light_, because add() needs it later for the captions.
        ViewHelpers::setBackground(root_.get(), light ? Color::rgb255(246, 246, 246) : palette::windowBackground);
        light_ = light;
    }

    // Appends one row: the caption right-aligned in column 0, the control in column 1. The grid
    // hands both widgets to root_ as their parent, which is why scenes make controls with a bare
    // new and never delete them.
    void add(const QString& caption, QWidget* control, int columnSpan = 1) {
        auto* label = new QLabel(caption);
        QPalette palette = label->palette();
        // White at alpha 150 is readable on the dark page but would vanish on the light grey one,
        // so light scenes get a dark grey caption instead.
        palette.setColor(QPalette::WindowText, light_ ? QColor(90, 90, 90) : QColor(255, 255, 255, 150));
        label->setPalette(palette);
        label->setFont(QtStyle::font(Font::system(11)));
        // rowCount() is one past the last row, so each call lands below the one before. An empty
        // grid already counts one row: the first control goes to row 1, the second to row 2, and
        // row 0 stays empty.
        int row = grid_->rowCount();
        grid_->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        grid_->addWidget(control, row, 1, 1, columnSpan);
    }

    QWidget* root() { return root_.get(); }

    // Call this after the last add(): the height is taken from the size hint of the rows present
    // now, while the width is the caller's. The window is activated so a control can hold the
    // focus, and the short pump lets layout and painting happen before a grab.
    void show(int width) {
        root_->resize(width, root_->sizeHint().height());
        root_->show();
        root_->activateWindow();
        pump(50);
    }

    // Draws the root and its child widgets only. A popup that is a window of its own is not in
    // this image and has to be painted on top by the scene, as phoneInput and dropdown do.
    QImage grab() { return root_->grab().toImage(); }

private:
    std::unique_ptr<QWidget> root_;
    // Owned by root_, whose layout it is. It must stay declared after root_, because the
    // constructor builds it from root_.get() and members are initialised in the order of their
    // declaration.
    QGridLayout* grid_;
    bool light_ = false;
};

bool save(const QImage& image, const QDir& out, const QString& name) { return gallery::writePNG(image, out, name); }

// Makes a button with no parent; Scene::add gives it one. The one active flag drives both the
// control's own active state and Qt's enabled state, and pressed holds the button down without a
// mouse. The fixed size keeps the states comparable from row to row.
RoundedCTAButton* cta(RoundedCTAButton::Style style, const char* title, bool active = true, bool pressed = false) {
    auto* button = new RoundedCTAButton(style);
    button->setTitle(title);
    button->setActive(active);
    button->setEnabled(active);
    button->setDown(pressed);
    button->setFixedSize(200, 32);
    return button;
}

bool buttons(const QDir& out) {
    Scene scene;
    scene.add("primary, active", cta(RoundedCTAButton::Style::primary, "Continue"));
    scene.add("primary, pressed", cta(RoundedCTAButton::Style::primary, "Continue", true, true));
    scene.add("primary, inactive", cta(RoundedCTAButton::Style::primary, "Continue", false));
    // Kept in a variable because its spinner is started only after the scene is on screen; until
    // then it is an ordinary active button.
    auto* busy = cta(RoundedCTAButton::Style::primary, "Continue");
    scene.add("primary, spinner", busy);
    scene.add("secondary", cta(RoundedCTAButton::Style::secondary, "Not now"));
    scene.add("tertiary", cta(RoundedCTAButton::Style::tertiary, "Close"));
    auto* secondary = new SecondaryButton;
    secondary->setTitle("Use a recovery code");
    secondary->horizontalPadding = 20;
    secondary->verticalPadding = 8;
    scene.add("SecondaryButton", secondary);
    auto* check = new CheckButton;
    check->setTitle("Check again");
    scene.add("CheckButton", check);
    auto* submitRow = new QWidget;
    auto* submitLayout = new QHBoxLayout(submitRow);
    submitLayout->setContentsMargins(0, 0, 0, 0);
    auto* enabled = new SubmitButton;
    auto* disabled = new SubmitButton;
    disabled->setEnabled(false);
    submitLayout->addWidget(enabled);
    submitLayout->addWidget(disabled);
    submitLayout->addStretch(1);
    scene.add("SubmitButton on / off", submitRow);
    scene.show(360);
    busy->progressIndicator().startAnimating(busy->titleLabel());
    // Gives the animation some event loop time before the picture is taken.
    pump(30);
    return save(scene.grab(), out, "buttons");
}

bool toggles(const QDir& out) {
    // Light page, the settings grey, unlike the other scenes built on Scene here.
    Scene scene(true);
    auto* on = new ToggleButton("On");
    on->setOn(true);
    on->setFixedSize(64, 24);
    auto* off = new ToggleButton("Off");
    off->setOn(false);
    off->setFixedSize(64, 24);
    scene.add("ToggleButton on", on);
    scene.add("ToggleButton off", off);
    auto* section = new NSLabel;
    section->setStyledText(LabelStyleGroup(settingsSectionTitleStyle()), "General");
    scene.add("section title", section);
    auto* bordered = new NSBorderedLabel;
    bordered->setStringValue("Recommended");
    scene.add("NSBorderedLabel", bordered);
    scene.show(300);
    return save(scene.grab(), out, "toggles");
}

bool inputs(const QDir& out) {
    Scene scene;
    auto* empty = new TextInput;
    empty->textField()->setPlaceholderString("Organization ID");
    empty->setFixedSize(260, 32);
    auto* focused = new TextInput(nullptr, true);
    focused->textField()->setText("northwind");
    focused->setFixedSize(260, 32);
    auto* invalid = new TextInput;
    invalid->textField()->setText("north wind <b>");
    // The state is set by hand, so the picture doesn't depend on any check of the text. The text
    // holds angle brackets and a tag, which shows how the field draws markup typed by a user.
    invalid->setCurrentState(TextInput::InputState::invalid);
    invalid->setFixedSize(260, 32);
    auto* secure = new SecureTextInput;
    secure->textField()->setText("hunter22");
    secure->setFixedSize(260, 32);
    // An empty row under the invalid field, so its tooltip has 40 pixels to open into before the
    // next control.
    auto* spacer = new QWidget;
    spacer->setFixedHeight(40);
    scene.add("valid, placeholder", empty);
    scene.add("focused", focused);
    scene.add("invalid", invalid);
    scene.add("", spacer);
    scene.add("SecureTextInput", secure);
    scene.show(420);
    // Comes after show(), since a widget in a hidden window can't take the keyboard focus yet.
    focused->textField()->setFocus();
    invalid->tooltip()->show(std::string("This organization ID is not valid. Check it and try again."), scene.root(),
                             invalid);
    pump(400);
    return save(scene.grab(), out, "inputs");
}

bool codeInputs(const QDir& out) {
    Scene scene;
    auto* six = new CodeInput(6, CodeInput::Format::numeric);
    // Cells plus the gaps between them: 6 cells of 36 and 5 gaps of 8 make 256 pixels. The
    // ten-cell input below works out the same way, 10 * 30 + 9 * 8 = 372.
    six->setFixedSize(6 * 36 + 5 * 8, 36);
    auto* ten = new CodeInput(10, CodeInput::Format::alphanumeric);
    ten->setUppercased(true);
    ten->setFixedSize(10 * 30 + 9 * 8, 30);
    scene.add("6 cells, numeric", six);
    scene.add("10 cells, alphanumeric", ten);
    scene.show(520);
    // The whole string goes to cell 0 in one call, as a paste would, so dividing it among the
    // cells is left to the control. Both inputs get fewer characters than they have cells, and the
    // second gets lower-case letters although it is set to upper case.
    six->cellDidReceiveInput(0, "123");
    ten->cellDidReceiveInput(0, "ab12c");
    six->focusFirstEmptyCell();
    pump(80);
    return save(scene.grab(), out, "code-inputs");
}

bool phoneInput(const QDir& out) {
    Scene scene;
    auto countries = loadPhoneNumberCountries("en-US");
    auto* input = new PhoneInput(countries, std::make_shared<PhoneNumberFormatter>(),
                                 std::make_shared<CountrySearch>(std::vector<std::string>{"+"}), 15, "GB");
    input->setFixedSize(280, 32);
    input->textField()->setText("7700900123");
    scene.add("PhoneInput, GB", input);
    // Blank space below the input. The picker is painted onto the page's own image, and whatever
    // falls outside that image is cut off.
    auto* room = new QWidget;
    room->setFixedHeight(170);
    scene.add("", room);
    scene.show(400);
    input->showCountryPicker();
    pump(100);
    // The picker is a window of its own: draw it where it stands over the page.
    QImage page = scene.grab();
    // With no picker the page is still saved, just without a list on it.
    if (ListPickerPanel* panel = input->countryCodePicker()) {
        panel->pickerView()->textField()->setText("united");
        pump(50);
        // A top-level window's pos() is in screen coordinates, so the page's own screen origin is
        // taken off to get a point in the image. With the page at (100, 100) and the panel at
        // (180, 150), the panel is drawn at (80, 50).
        QPoint at = panel->pos() - scene.root()->mapToGlobal(QPoint(0, 0));
        QPainter painter(&page);
        painter.drawImage(at, panel->grab().toImage());
    }
    return save(page, out, "phone-input-picker-open");
}

bool dropdown(const QDir& out) {
    Scene scene;
    auto* view = new DropdownView;
    view->titleLabel()->setText("Connect to");
    QPalette palette = view->titleLabel()->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    view->titleLabel()->setPalette(palette);
    // Headers carry std::nullopt where the other rows carry a number, and the separator has no
    // item list at all. The numbers run on across both groups, 1 to 3 and then 4, so none is used
    // twice. The very long name shows how the control treats text wider than its 280 pixels.
    view->setItems({
        {DropdownItemType::header, std::vector<DropdownItem>{{std::nullopt, "Organization gateways", {}}}},
        {DropdownItemType::other, std::vector<DropdownItem>{{1, "Frankfurt", {}}, {2, "London", {}},
                                                            {3, "A gateway with a very long name for testing", {}}}},
        {DropdownItemType::separator, std::nullopt},
        {DropdownItemType::header, std::vector<DropdownItem>{{std::nullopt, "Shared gateways", {}}}},
        {DropdownItemType::other, std::vector<DropdownItem>{{4, "New York", {}}}},
    });
    view->selectItem(2);
    view->setFixedWidth(280);
    auto* room = new QWidget;
    room->setFixedHeight(150);
    scene.add("DropdownView", view);
    scene.add("", room);
    scene.show(400);
    // The page is taken while the list is still closed; the open list is then painted over this
    // image.
    QImage page = scene.grab();
    view->dropdownButton()->showPopup();
    pump(100);
    // view() is the list inside the popup, so window() climbs to the top-level window that holds
    // it, frame included. It is drawn only if it really opened; otherwise the closed page is
    // saved.
    if (QWidget* popup = view->dropdownButton()->view()->window(); popup && popup->isVisible()) {
        QPoint at = popup->pos() - scene.root()->mapToGlobal(QPoint(0, 0));
        QPainter painter(&page);
        painter.drawImage(at, popup->grab().toImage());
    }
    view->dropdownButton()->hidePopup();
    return save(page, out, "dropdown");
}

// Paints a button background of 222 by 28, as wide as the stack in loginButtons.
QPixmap roundedBackground(const QColor& color) {
    QPixmap pixmap(222, 28);
    // A new pixmap's contents are undefined, so it is cleared first; otherwise the corners outside
    // the rounded shape would show leftover pixels.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(color);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, 222, 28), 6, 6);
    return pixmap;
}

QPixmap dotIcon(const QColor& color) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(color);
    painter.setPen(Qt::NoPen);
    // Inset by one pixel on each side of the 16 by 16 pixmap, so the smoothed edge isn't clipped.
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    return pixmap;
}

bool loginButtons(const QDir& out) {
    Scene scene;
    auto* stack = new LoginButtonsStackView;
    auto make = [](const char* title, QColor background, QColor icon, Color titleColor, TextAlignment alignment,
                   LoginMethodButton::ArrowStyle arrow) {
        auto model = std::make_shared<LoginButtonsStackView::ButtonModel>();
        model->title = title;
        model->backgroundImage = roundedBackground(background);
        // A default QColor() is invalid and stands for "no icon" here: the e-mail button passes
        // one, and its model's icon is left untouched.
        if (icon.isValid()) {
            model->icon = dotIcon(icon);
        }
        model->titleColor = titleColor;
        model->titleAlignment = alignment;
        model->arrowStyle = arrow;
        return model;
    };
    stack->setButtons({
        make("Continue with Google", Qt::white, QColor(66, 133, 244), palette::mutedGray, TextAlignment::left,
             LoginMethodButton::ArrowStyle::dark),
        make("Continue with Okta", QColor(0, 41, 170), QColor(255, 255, 255), Color::white(), TextAlignment::left,
             LoginMethodButton::ArrowStyle::light),
        make("E-mail and password", QColor(255, 255, 255, 30), QColor(), Color::white(), TextAlignment::center,
             LoginMethodButton::ArrowStyle::none),
    });
    stack->setFixedWidth(222);
    scene.add("LoginButtonsStackView", stack);
    scene.show(360);
    return save(scene.grab(), out, "login-buttons");
}

bool errors(const QDir& out) {
    Scene scene;
    auto* box = new ErrorView;
    box->errorMessageView()->setMessage(std::string("The e-mail address or password is incorrect."));
    // Both boxes have the same width, so the long message has to wrap and its box shows how the
    // view grows in height.
    box->setFixedWidth(300);
    auto* longBox = new ErrorView;
    longBox->errorMessageView()->setMessage(std::string(
        "Something went wrong while we were checking your code. Wait a moment and try again, or use a recovery code."));
    longBox->setFixedWidth(300);
    scene.add("ErrorView", box);
    scene.add("ErrorView, long", longBox);
    scene.show(420);
    return save(scene.grab(), out, "error-view");
}

bool headlines(const QDir& out) {
    Scene scene;
    auto* view = new CenteredHeadlinesView;
    // Three kinds of body text: bold, a link whose action does nothing, and a line with a bare "<"
    // and a script tag, which shows how the view treats markup that comes from a server.
    view->setHeadlines("Verify your phone number",
                       {HeadlinesBodyItem("We sent a code to <b>+44 7700 900123</b>."),
                        HeadlinesBodyItem("Didn't get it? <a>Send a new code</a>", [] {}),
                        HeadlinesBodyItem("Server said: 1 < 2 and <script>alert(1)</script>")});
    view->setFixedWidth(380);
    scene.add("CenteredHeadlinesView", view);
    scene.show(480);
    return save(scene.grab(), out, "headlines");
}

bool containers(const QDir& out) {
    // Built without Scene: the popover itself is the page, and its children are placed by fixed
    // coordinates instead of a grid.
    auto root = std::make_unique<PopoverView>();
    root->resize(360, 300);
    auto* glow = new RadialGradientLayer(root.get());
    glow->setColors({QtStyle::color(palette::gradientGlow), QtStyle::color(palette::gradientClear)});
    glow->setGeometry(0, 0, 360, 300);
    auto* label = new NSLabel(root.get());
    label->setStyledText(LabelStyleGroup(LabelStyle::make(Font::system(17, FontWeight::semibold), Color::white(),
                                                          TextAlignment::center)),
                         "RadialGradientLayer");
    label->setGeometry(0, 40, 360, 30);
    auto* spinnerHost = new QLabel(root.get());
    // Centred across the popover: (360 - 20) / 2 = 170.
    spinnerHost->setGeometry(170, 200, 20, 20);
    ProgressIndicator spinner;
    root->show();
    spinner.startAnimating(spinnerHost);
    pump(50);
    // The result is kept rather than returned at once, so the spinner is stopped whether or not
    // the write succeeded, and while its host label still exists.
    bool ok = save(root->grab().toImage(), out, "containers");
    spinner.stopAnimating();
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform when it is constructed. A value
    // already in the environment wins, so the gallery can also be run on a real display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QString outDir;
    QStringList only;
    for (int i = 1; i < argc; ++i) {
        // The ++i takes the option's value, so it isn't read as an option itself. An option in
        // last place without a value is ignored, as are unknown words, and a repeated option keeps
        // its last value.
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--out") && i + 1 < argc) {
            outDir = QString::fromLocal8Bit(argv[++i]);
        } else if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--only") && i + 1 < argc) {
            // Empty names are dropped: "main,,shell" gives two groups. A lone "," gives none,
            // which counts as no filter and renders everything.
            only = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(','), Qt::SkipEmptyParts);
        }
    }
    if (outDir.isEmpty()) {
        std::fprintf(stderr, "usage: velmora_ui_gallery --out DIR [--only GROUP,...]\n");
        // Exit code 2 means a wrong command line; 1 means a directory or scene failed.
        return 2;
    }
    auto wanted = [&only](const char* group) { return only.isEmpty() || only.contains(QLatin1String(group)); };
    if (wanted("live-chat")) prepareLiveChatScenes();
    QApplication app(argc, argv);
    UiToolkit::install();
    QDir out(outDir);
    // Creates the directory with any missing parents, and also succeeds when it already exists.
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "could not make %s\n", qPrintable(outDir));
        return 1;
    }
    // Scenes run in this order whatever the order in --only. A group name may stand on several
    // rows, and asking for it runs them all, ten for "controls".
    const std::vector<std::pair<const char*, std::function<bool(const QDir&)>>> scenes{
        {"controls", buttons},          {"controls", toggles},      {"controls", inputs},
        {"controls", codeInputs},       {"controls", phoneInput},   {"controls", dropdown},
        {"controls", loginButtons},     {"controls", errors},       {"controls", headlines},
        {"controls", containers},       {"main", mainScreenScenes}, {"two-factor", twoFactorScenes},
        {"shell", shellScenes},         {"preferences", preferencesScenes},
        {"preferences-tabs", preferencesTabScenes}, {"live-chat", liveChatScenes},
        {"onboarding", onboardingScenes},
    };
    // A group no scene has would render nothing and pass.
    for (const QString& name : only) {
        // Checked for every name before the first scene runs, so "--only main,typo" stops with 2
        // and writes no picture for main either.
        if (std::none_of(scenes.begin(), scenes.end(), [&](const auto& s) { return name == QLatin1String(s.first); })) {
            std::fprintf(stderr, "velmora_ui_gallery: no group %s\n", qPrintable(name));
            return 2;
        }
    }
    bool ok = true;
    for (const auto& [group, scene] : scenes) {
        // scene(out) stands on the left so it runs even after an earlier failure; with the
        // operands swapped, && would skip every scene after the first one that failed.
        if (wanted(group)) ok = scene(out) && ok;
    }
    return ok ? 0 : 1;
}
