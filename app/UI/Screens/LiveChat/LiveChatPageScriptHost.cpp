/*
 * Hands a script, wrapped by the page policy, to the web page and translates what comes back: a
 * string result is passed to the completion as the error text, any other result as no error.
 */
#include "UI/Screens/LiveChat/LiveChatPageScriptHost.h"

#include "UI/Screens/LiveChat/Logic/LiveChatPagePolicy.h"

#include <QWebEngineScript>

namespace velmora {

void LiveChatPageScriptHost::evaluate(const std::string& script,
                                      std::function<void(std::optional<std::string> error)> completion) {
    // Once the page is deleted the QPointer is null, and the completion is never called.
    if (!page_) return;
    page_->runJavaScript(QString::fromStdString(LiveChatPagePolicy::evaluationSource(script)),
                         QWebEngineScript::MainWorld, [completion = std::move(completion)](const QVariant& result) {
                             if (!completion) return;
                             if (result.typeId() == QMetaType::QString) {
                                 completion(result.toString().toStdString());
                             } else {
                                 completion(std::nullopt);
                             }
                         });
}

} // namespace velmora
