#include "UI/Screens/LiveChat/LiveChatScriptMessageHandler.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velmora {

void LiveChatScriptMessageHandler::postMessage(const QJsonValue& body) {
    // Only dictionaries are messages; the text of anything else is not even made.
    if (!body.isObject() || !receiver_) return;
    receiver_(QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact).toStdString());
}

} // namespace velmora
