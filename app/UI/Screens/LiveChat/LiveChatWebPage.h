#pragma once

#include <QUrl>
#include <QWebEnginePage>

#include <functional>

namespace velmora {

// The chat's page: a link the member activates is handed out instead of followed (also one
// meant for a new window), and the page's file picker is ours.
class LiveChatWebPage : public QWebEnginePage {
public:
    // Answers the files the member chose; empty when cancelled.
    using FileChooser = std::function<QStringList()>;

    LiveChatWebPage(QWebEngineProfile* profile, QObject* parent);

    // Called with the address of each link the member activates; without it, links are followed.
    std::function<void(const QUrl&)> onLinkActivated;
    FileChooser fileChooser;

    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

} // namespace velmora
