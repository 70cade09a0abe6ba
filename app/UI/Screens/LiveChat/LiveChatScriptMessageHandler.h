#pragma once

#include <QJsonValue>
#include <QObject>

#include <functional>
#include <string>

namespace velmora {

// The application's end of the page's "iosMobileWidget" message handler, published to the
// page over the web channel: each message the page posts arrives here as JSON text.
class LiveChatScriptMessageHandler : public QObject {
    Q_OBJECT
public:
    static constexpr const char* name = "iosMobileWidget";

    explicit LiveChatScriptMessageHandler(std::function<void(const std::string& jsonText)> receiver,
                                          QObject* parent = nullptr)
        : QObject(parent), receiver_(std::move(receiver)) {}

    Q_INVOKABLE void postMessage(const QJsonValue& body);

private:
    std::function<void(const std::string&)> receiver_;
};

} // namespace velmora
