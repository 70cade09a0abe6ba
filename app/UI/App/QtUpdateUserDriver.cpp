/*
 * Tells the user about updates in message boxes that open without blocking the caller. makeBox
 * prepares each one, and since a box deletes itself on closing, the driver keeps no pointer to it.
 * Only the update offer carries an answer back, through a reply that is called once when its box
 * finishes.
 */
#include "UI/App/QtUpdateUserDriver.h"

#include "Common/Views/Support/WindowTheme.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace velmora {

namespace {
QMessageBox* makeBox(QMessageBox::Icon icon, const QString& title, const QString& text) {
    auto* box = new QMessageBox(icon, title, text);
    // The box has no parent to delete it, so it has to free itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Texts from the package service stay plain text.
    box->setTextFormat(Qt::PlainText);
    WindowTheme::applyToAlert(box);
    return box;
}

// A missing title falls back to the program's name: version "2.1" alone reads "Velmora 2.1".
QString describe(const platform::UpdateItem& item) {
    return QString::fromStdString(item.title.value_or("Velmora")) + " " + QString::fromStdString(item.version);
}
} // namespace

void QtUpdateUserDriver::showUpdateFound(const platform::UpdateItem& item, std::function<void(Choice)> reply) {
    auto* box = makeBox(QMessageBox::Information, "Software Update",
                        describe(item) + " is available. It is installed by the system's package service, "
                                         "which may ask for an administrator's password.");
    auto* install = box->addButton("Install Update", QMessageBox::AcceptRole);
    auto* skip = box->addButton("Skip This Version", QMessageBox::RejectRole);
    box->addButton("Remind Me Later", QMessageBox::DestructiveRole);
    box->setDefaultButton(install);
    // Exactly one answer, whichever way the box goes (a closed box is "later").
    auto answer = std::make_shared<std::function<void(Choice)>>(std::move(reply));
    // The box is also the connection's context, and it owns both buttons, so the captured pointers
    // are valid whenever the handler runs.
    QObject::connect(box, &QMessageBox::finished, box, [box, install, skip, answer] {
        if (!*answer) return;
        auto* clicked = box->clickedButton();
        auto choice = clicked == install ? Choice::install : clicked == skip ? Choice::skipThisVersion : Choice::later;
        // Moved out and cleared before the call, so that if the reply leads back here, the check
        // above finds nothing left to call.
        auto call = std::move(*answer);
        *answer = nullptr;
        call(choice);
    });
    // Returns at once, so the answer arrives later, from the event loop, and callers must not
    // expect it when this method returns.
    box->open();
}

void QtUpdateUserDriver::showUpToDate(const std::string& installedVersion) {
    makeBox(QMessageBox::Information, "Software Update",
            "You're up to date: Velmora " + QString::fromStdString(installedVersion) +
                " is the newest version available.")
        ->open();
}

void QtUpdateUserDriver::showUpdateInstalled(const platform::UpdateItem& item) {
    makeBox(QMessageBox::Information, "Software Update",
            describe(item) + " is installed. It runs from the next start of Velmora.")
        ->open();
}

void QtUpdateUserDriver::showFailure(const std::string& description) {
    makeBox(QMessageBox::Warning, "Software Update",
            "The update could not be checked or installed: " + QString::fromStdString(description))
        ->open();
}

} // namespace velmora
