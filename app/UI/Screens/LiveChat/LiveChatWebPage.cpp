#include "UI/Screens/LiveChat/LiveChatWebPage.h"

namespace velmora {

namespace {

// Where a link meant for a new window lands: its first navigation is the link's address,
// handed to the chat page's receiver; the page itself never shows and goes away.
class LinkCatcherPage final : public QWebEnginePage {
public:
    LinkCatcherPage(QWebEngineProfile* profile, QObject* parent, std::function<void(const QUrl&)> receiver)
        : QWebEnginePage(profile, parent), receiver_(std::move(receiver)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
        // A script's window.open is no link the member activated: it gets nowhere.
        if (!handled_ && type == NavigationTypeLinkClicked && url.isValid() && !url.isEmpty()) {
            handled_ = true;
            if (receiver_) receiver_(url);
        }
        deleteLater();
        return false;
    }

private:
    std::function<void(const QUrl&)> receiver_;
    bool handled_ = false;
};

} // namespace

LiveChatWebPage::LiveChatWebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool LiveChatWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (type == NavigationTypeLinkClicked && url.isValid() && !url.isEmpty() && onLinkActivated) {
        onLinkActivated(url);
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

QWebEnginePage* LiveChatWebPage::createWindow(WebWindowType) {
    if (!onLinkActivated) return nullptr;
    return new LinkCatcherPage(profile(), this, onLinkActivated);
}

QStringList LiveChatWebPage::chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) {
    // One file at a time, whatever the page asked for.
    if (!fileChooser) return {};
    QStringList chosen = fileChooser();
    if (chosen.size() > 1) chosen = chosen.mid(0, 1);
    return chosen;
}

} // namespace velmora
