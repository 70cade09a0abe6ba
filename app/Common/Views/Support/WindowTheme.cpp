#include "Common/Views/Support/WindowTheme.h"

#include "Common/Logic/Contrast.h"
#include "Common/Logic/ImageCatalogue.h"
#include "Common/Logic/ThemeColors.h"
#include "Common/Views/Support/QtStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QRadioButton>
#include <QStyleOption>
#include <QWidget>

namespace velmora {

namespace {

using T = ThemeColors;

// A translucent role as it shows on the window: Qt's style shades bevels and frames from
// these, and a shade of a translucent colour comes out wrong.
QColor onWindow(const Color& color) { return QtStyle::color(Contrast::composite(color, T::windowBackground)); }

QString css(const Color& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red255())
        .arg(color.green255())
        .arg(color.blue255())
        .arg(color.alpha255());
}

// Check boxes and radio buttons with a rim that shows on the dark window and the accent
// when on. Qt's own style draws their rims a shade darker than the window, which on a dark
// window leaves an empty box; a style sheet would cut them off from the window's palette.
class IndicatorStyle final : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const bool on = option->state & (State_On | State_NoChange);
        const bool pressed = option->state & State_Sunken;
        const bool keyboardFocus = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (!(option->state & State_Enabled)) painter->setOpacity(0.4);
        const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        QColor fill = QtStyle::color(on ? T::accent : T::controlBackground);
        if (pressed) fill = fill.lighter(130);
        const QColor rim = on ? QtStyle::color(T::accent) : onWindow(T::buttonBorder).lighter(125);
        if (keyboardFocus) {
            QColor halo = QtStyle::color(T::accent);
            halo.setAlphaF(0.5f);
            painter->setPen(QPen(halo, 2));
            painter->setBrush(Qt::NoBrush);
            if (element == PE_IndicatorRadioButton) painter->drawEllipse(box.adjusted(-1, -1, 1, 1));
            else painter->drawRoundedRect(box.adjusted(-1, -1, 1, 1), 4, 4);
        }
        painter->setPen(QPen(rim, 1));
        painter->setBrush(fill);
        const QColor mark = QtStyle::color(T::text);
        if (element == PE_IndicatorRadioButton) {
            painter->drawEllipse(box);
            if (on) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(mark);
                const double dot = box.width() * 0.36;
                painter->drawEllipse(box.center(), dot / 2, dot / 2);
            }
        } else {
            painter->drawRoundedRect(box, 3, 3);
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(mark, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const double w = box.width();
            const double h = box.height();
            if (option->state & State_NoChange) {
                painter->drawLine(QPointF(box.left() + w * 0.25, box.center().y()), QPointF(box.right() - w * 0.25, box.center().y()));
            } else if (on) {
                QPainterPath tick;
                tick.moveTo(box.left() + w * 0.22, box.top() + h * 0.52);
                tick.lineTo(box.left() + w * 0.42, box.top() + h * 0.72);
                tick.lineTo(box.left() + w * 0.78, box.top() + h * 0.30);
                painter->drawPath(tick);
            }
        }
        painter->restore();
    }
};

QStyle* indicatorStyle() {
    // One for the program, parented to the application so it goes with it.
    static QPointer<QStyle> style;
    if (!style) {
        style = new IndicatorStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

QPalette WindowTheme::palette() {
    QPalette palette;
    const QColor window = QtStyle::color(T::windowBackground);
    const QColor text = QtStyle::color(T::text);
    const QColor control = QtStyle::color(T::controlBackground);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, control);
        palette.setColor(group, QPalette::AlternateBase, QtStyle::color(T::alternateRow));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::BrightText, text);
        palette.setColor(group, QPalette::Button, onWindow(T::buttonFill));
        palette.setColor(group, QPalette::ButtonText, onWindow(T::buttonTitle));
        palette.setColor(group, QPalette::Highlight, QtStyle::color(T::accent));
        palette.setColor(group, QPalette::HighlightedText, text);
        palette.setColor(group, QPalette::Link, QtStyle::color(T::accent));
        palette.setColor(group, QPalette::LinkVisited, QtStyle::color(T::accent));
        palette.setColor(group, QPalette::PlaceholderText, onWindow(T::faintText));
        palette.setColor(group, QPalette::ToolTipBase, QtStyle::color(T::noticeBackground));
        palette.setColor(group, QPalette::ToolTipText, text);
        // The bevel shades: the style draws frames and the rims of check boxes and radio
        // buttons with them, so they sit just above and below the window's colour.
        palette.setColor(group, QPalette::Light, onWindow(Color::white(0.16)));
        palette.setColor(group, QPalette::Midlight, onWindow(Color::white(0.10)));
        palette.setColor(group, QPalette::Mid, onWindow(T::buttonBorder));
        palette.setColor(group, QPalette::Dark, QtStyle::color(T::controlBackground));
        palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
    }
    // Disabled controls keep their surfaces; their texts and marks fade.
    const QColor faint = onWindow(T::faintText);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText, QPalette::HighlightedText}) {
        palette.setColor(QPalette::Disabled, role, faint);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, onWindow(T::buttonFill));
    return palette;
}

QString WindowTheme::styleSheet() {
    static const QString sheet = makeStyleSheet();
    return sheet;
}

QString WindowTheme::makeStyleSheet() {
    QString arrow;
    if (auto path = ImageCatalogue::path("DropdownArrow")) {
        arrow = QStringLiteral("QComboBox::down-arrow { image: url(\"%1\"); width: 10px; height: 6px; }")
                    .arg(QString::fromStdString(path->generic_string()));
    }
    QString sheet = QStringLiteral(
        // Alerts shown on the window.
        "QMessageBox, QDialog { background-color: {window}; }"
        "QMessageBox QLabel { color: {text}; }"
        // Its "Do not ask again": the sheet on the alert keeps the window's palette from
        // the check box, whose title would take the desktop theme's dark text.
        "QMessageBox QCheckBox { color: {text}; }"
        // Push buttons: the outlined button. Flat ones are links or icons and keep their own look.
        "QPushButton:!flat { background-color: {buttonFill}; color: {buttonTitle}; border: 1px solid {buttonBorder};"
        " border-radius: 5px; padding: 3px 14px; min-height: 18px; }"
        "QPushButton:!flat:pressed { background-color: {buttonPressed}; }"
        "QPushButton:!flat:focus { border-color: {accent}; }"
        "QPushButton:!flat:disabled { color: {faint}; border-color: {controlBorder}; background-color: transparent; }"
        // Small tool buttons (a list's minus): the same outline, no inner padding so the
        // glyph keeps the whole face.
        "QToolButton { background-color: {buttonFill}; color: {buttonTitle}; border: 1px solid {buttonBorder};"
        " border-radius: 4px; padding: 0px; }"
        "QToolButton:pressed { background-color: {buttonPressed}; }"
        "QToolButton:disabled { color: {faint}; border-color: {controlBorder}; background-color: transparent; }"
        // Pop-up buttons and their menus.
        "QComboBox { background-color: {control}; color: {text}; border: 1px solid {controlBorder}; border-radius: 5px;"
        " padding: 3px 24px 3px 8px; min-height: 18px; }"
        "QComboBox:on, QComboBox:focus { border-color: {accent}; }"
        "QComboBox:disabled { color: {faint}; }"
        "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 22px;"
        " border: none; }"
        "{arrow}"
        "QComboBox QAbstractItemView { background-color: {alternate}; color: {text}; border: 1px solid {controlBorder};"
        " selection-background-color: {accent}; selection-color: {text}; outline: 0px; padding: 4px 0px; }"
        // Lists of the window's own (a picker list draws its own rows).
        "QListWidget { background-color: {control}; alternate-background-color: {alternate}; color: {text};"
        " border: 1px solid {controlBorder}; border-radius: 5px; outline: 0px; padding: 1px; }"
        "QListWidget::item { border: none; padding-left: 8px; }"
        "QListWidget::item:selected { background-color: {accent}; color: {text}; }"
        // A window's toolbar of tabs: only the selected tab stands out; a hover or the
        // keyboard's focus does not look like a selection.
        "QToolBar { background-color: {window}; border: none; border-bottom: 1px solid {toolbarLine};"
        " padding: 6px 10px; spacing: 4px; }"
        "QToolBar QToolButton { background-color: transparent; color: {secondary}; border: none; border-radius: 6px;"
        " padding: 4px 6px; }"
        "QToolBar QToolButton:hover, QToolBar QToolButton:pressed, QToolBar QToolButton:focus"
        " { background-color: transparent; color: {text}; }"
        "QToolBar QToolButton:checked, QToolBar QToolButton:checked:hover"
        " { background-color: {selectedTab}; color: {text}; }"
        // Scroll bars: a thin thumb on no track.
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }"
        "QScrollBar::handle { background: {thumb}; border-radius: 3px; }"
        "QScrollBar::handle:vertical { min-height: 24px; }"
        "QScrollBar::handle:horizontal { min-width: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
        "QToolTip { background-color: {notice}; color: {text}; border: 1px solid {controlBorder}; }");
    const std::pair<const char*, QString> values[] = {
        {"{window}", css(T::windowBackground)},
        {"{text}", css(T::text)},
        {"{secondary}", css(T::secondaryText)},
        {"{faint}", css(T::faintText)},
        {"{control}", css(T::controlBackground)},
        {"{controlBorder}", css(T::controlBorder)},
        {"{alternate}", css(T::alternateRow)},
        {"{notice}", css(T::noticeBackground)},
        {"{accent}", css(T::accent)},
        {"{buttonFill}", css(T::buttonFill)},
        {"{buttonPressed}", css(T::buttonPressedFill)},
        {"{buttonBorder}", css(T::buttonBorder)},
        {"{buttonTitle}", css(T::buttonTitle)},
        {"{selectedTab}", css(T::selectedTabFill)},
        {"{toolbarLine}", css(T::toolbarSeparator)},
        {"{thumb}", css(T::switchTrackOff)},
        {"{arrow}", arrow},
    };
    // Longest names first, so "{text}" does not eat into a longer name that starts alike.
    for (const auto& [name, value] : values) sheet.replace(QLatin1String(name), value);
    return sheet;
}

void WindowTheme::apply(QWidget* window) {
    if (!window) return;
    window->setPalette(palette());
    window->setAutoFillBackground(true);
}

void WindowTheme::styleControl(QWidget* control) {
    if (!control || !control->styleSheet().isEmpty()) return;
    if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control)) {
        // These keep the window's palette for their titles: their own drawing instead of rules.
        control->setStyle(indicatorStyle());
        return;
    }
    control->setStyleSheet(styleSheet());
}

void WindowTheme::applyToAlert(QWidget* alert) {
    if (!alert) return;
    apply(alert);
    alert->setStyleSheet(styleSheet());
    // A message box's text and its informative text (Qt's names for its two labels).
    for (auto* label : alert->findChildren<QLabel*>()) {
        const QString name = label->objectName();
        if (name == QLatin1String("qt_msgbox_label") || name == QLatin1String("qt_msgbox_informativelabel")) {
            label->setMinimumWidth(alertTextWidth);
        }
    }
}

} // namespace velmora
