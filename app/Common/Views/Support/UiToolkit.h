#pragma once

namespace velmora {

// Wires the toolkit into a running QApplication, once, before the first view: the main
// queue is drained from Qt's event loop, and text layout measures fonts with Qt.
class UiToolkit {
public:
    static void install();
};

} // namespace velmora
