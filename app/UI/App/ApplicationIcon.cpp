#include "UI/App/ApplicationIcon.h"

#include "platform/system/Bundle.h"

namespace velmora {

QIcon ApplicationIcon::make() {
    QIcon icon = QIcon::fromTheme(QStringLiteral("velmora"));
    if (!icon.isNull()) return icon;
    if (auto file = platform::Bundle::main().resource("velmora", "svg", "desktop")) {
        icon = QIcon(QString::fromStdString(file->string()));
    }
    return icon;
}

} // namespace velmora
