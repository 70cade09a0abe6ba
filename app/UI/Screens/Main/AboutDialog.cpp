/*
 * Shows a centred column of name, version and credits in a small window of fixed width. present()
 * gathers the year and the bundle's two version strings, has ActionBarModel turn them into texts
 * and hands these to the constructor, which only lays them out.
 */
#include "UI/Screens/Main/AboutDialog.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/ViewHelpers.h"

#include "platform/system/Bundle.h"

#include <QDate>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora {

AboutDialog::AboutDialog(const ActionBarModel::AboutValues& values, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromStdString(values.applicationName));
    ViewHelpers::setBackground(this, palette::windowBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(6);
    auto add = [&](const std::string& text, const Font& font, const QColor& color) {
        // The label is made without a parent; addWidget below gives it to the dialog, which then
        // deletes it.
        auto* label = new QLabel(QString::fromStdString(text));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setFont(QtStyle::font(font));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
        layout->addWidget(label);
        return label;
    };
    add(values.applicationName, Font::system(16, FontWeight::semibold), Qt::white);
    auto version = values.applicationVersion;
    // "Version 1.2" with build "345" becomes "Version 1.2 (345)"; an empty build adds no brackets.
    if (!values.version.empty()) version += " (" + values.version + ")";
    add(version, Font::system(11), QColor(255, 255, 255, 180));
    layout->addSpacing(8);
    add(values.credits, Font::system(10), QColor(255, 255, 255, 150));
    setFixedWidth(300);
}

AboutDialog* AboutDialog::present() {
    const auto& bundle = platform::Bundle::main();
    auto values = ActionBarModel::aboutValues(QDate::currentDate().year(),
                                              bundle.infoString("CFBundleShortVersionString").value_or(""),
                                              bundle.infoString("CFBundleVersion").value_or(""));
    auto* dialog = new AboutDialog(values);
    // The dialog has no parent, so closing it is what frees it; the returned pointer must not be
    // used after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

} // namespace velmora
