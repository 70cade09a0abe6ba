#pragma once

#include <QObject>

#include <cstdint>

class QWidget;
class QWindow;
struct xcb_connection_t;

namespace velmora {

// What an X server shows in a window the instant it maps it, before the program had its
// chance to paint: the window's own picture. Qt makes its windows without a background, so
// until the first paint the server leaves in the window whatever the screen held there (the
// window the member just left), and a compositor shows a fresh buffer of leftovers.
class FirstFrame : public QObject {
public:
    // For a window about to be mapped (from its show event, after its layout): renders it
    // and gives the picture to the server as the window's background, taken back once the
    // window is exposed, so that later exposures are the program's to paint as before.
    // Nothing on other platforms, or where the server's pixels are not the picture's words.
    static void paintBeforeMapping(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FirstFrame(QWindow* native, xcb_connection_t* connection, std::uint32_t window);
    void release();

    xcb_connection_t* connection_;
    std::uint32_t window_;
};

} // namespace velmora
