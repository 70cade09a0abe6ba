/*
 * Renders a widget before its window is mapped, uploads the picture to an X pixmap and makes that
 * pixmap the window's background, so the server itself can show it on mapping. The window's pixel
 * layout is asked for first, and any mismatch ends the attempt before server resources are
 * created. A FirstFrame object then watches the native window for its first exposure, removes the
 * background and deletes itself.
 */
#include "Common/Views/Support/FirstFrame.h"

#include "Common/Logic/WindowPictureUpload.h"

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <bit>
#include <cstdlib>
#include <memory>
#include <optional>

namespace velmora {

namespace {

// xcb allocates replies with malloc and leaves them to the caller, hence free as the deleter.
template <typename Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

// The server's pixels for the window: its depth and visual, the pixmap format of that depth.
std::optional<WindowPictureUpload::ServerPixels> serverPixels(xcb_connection_t* connection, xcb_window_t window) {
    ReplyPointer<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
    ReplyPointer<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr), &std::free);
    // With no error pointer passed, a failed request shows only as a null reply, for instance when
    // the window is already gone.
    if (!geometry || !attributes) return std::nullopt;
    WindowPictureUpload::ServerPixels pixels;
    pixels.depth = geometry->depth;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    pixels.leastSignificantByteFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem; xcb_format_next(&format)) {
        if (format.data->depth == pixels.depth) pixels.bitsPerPixel = format.data->bits_per_pixel;
    }
    // A visual's colour masks are listed only in the connection setup, under screen and depth, so
    // the window's visual id has to be searched for there.
    for (auto screen = xcb_setup_roots_iterator(setup); screen.rem; xcb_screen_next(&screen)) {
        for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem; xcb_depth_next(&depth)) {
            for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem; xcb_visualtype_next(&visual)) {
                if (visual.data->visual_id != attributes->visual) continue;
                pixels.redMask = visual.data->red_mask;
                pixels.greenMask = visual.data->green_mask;
                pixels.blueMask = visual.data->blue_mask;
            }
        }
    }
    return pixels;
}

} // namespace

// The native window is the parent, so the watcher goes with it if it is destroyed before being
// exposed. The connection is borrowed, not owned.
FirstFrame::FirstFrame(QWindow* native, xcb_connection_t* connection, std::uint32_t window)
    : QObject(native), connection_(connection), window_(window) {
    native->installEventFilter(this);
}

void FirstFrame::paintBeforeMapping(QWidget* window) {
    // The interface is null on any platform but X11, which makes the whole call do nothing there.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    QWindow* native = window->windowHandle();
    if (!x11 || !x11->connection() || !native || native->isExposed()) return;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(native->winId());
    const auto pixels = serverPixels(connection, id);
    if (!pixels || !WindowPictureUpload::takesPictureAsIs(*pixels, std::endian::native == std::endian::little)) return;

    // RGB32 stores one 32-bit word per pixel, so rows have no padding and bytesPerLine is exactly
    // four times the width, as the upload below relies on.
    const QImage picture = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The picture in the window's own pixels; another size would tile askew.
    if (picture.size() != (QSizeF(window->size()) * window->devicePixelRatioF()).toSize()) return;
    // The server gives its request limit in units of four bytes: 65535 units are 262140 bytes. A
    // picture larger than one request has to go up in several bands of rows.
    const auto bands = WindowPictureUpload::bands(picture.width(), picture.height(),
                                                  std::size_t(xcb_get_maximum_request_length(connection)) * 4);
    if (bands.empty()) return;

    // Ids are made on the client without waiting for the server. The pixmap takes the window's
    // depth, because a background pixmap and the image data put into it must both match that
    // depth.
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, static_cast<std::uint8_t>(pixels->depth), pixmap, id,
                      static_cast<std::uint16_t>(picture.width()), static_cast<std::uint16_t>(picture.height()));
    const xcb_gcontext_t context = xcb_generate_id(connection);
    xcb_create_gc(connection, context, pixmap, 0, nullptr);
    for (const auto& band : bands) {
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, context, static_cast<std::uint16_t>(picture.width()),
                      static_cast<std::uint16_t>(band.rows), 0, static_cast<std::int16_t>(band.top), 0,
                      static_cast<std::uint8_t>(pixels->depth),
                      static_cast<std::uint32_t>(band.rows) * static_cast<std::uint32_t>(picture.bytesPerLine()),
                      picture.constScanLine(band.top));
    }
    xcb_free_gc(connection, context);
    const std::uint32_t background = pixmap;
    xcb_change_window_attributes(connection, id, XCB_CW_BACK_PIXMAP, &background);
    // The window holds the picture as long as it needs it.
    xcb_free_pixmap(connection, pixmap);
    // Requests on one connection are carried out in order, so a map request sent on it afterwards
    // finds the background already in place.
    xcb_flush(connection);
    if (!native->findChild<FirstFrame*>(QString(), Qt::FindDirectChildrenOnly)) new FirstFrame(native, connection, id);
}

bool FirstFrame::eventFilter(QObject* watched, QEvent* event) {
    // Qt also sends Expose when a window stops being exposed, so the state is checked too. The
    // cast holds because the filter is installed only on a QWindow.
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
        // Removed first, so a further exposure before the deferred deletion cannot release twice.
        watched->removeEventFilter(this);
        release();
    }
    return QObject::eventFilter(watched, event);
}

void FirstFrame::release() {
    // The server painted the picture as it mapped the window, before telling of the
    // exposure; from now on the program paints, as for any window.
    const std::uint32_t none = XCB_BACK_PIXMAP_NONE;
    xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXMAP, &none);
    xcb_flush(connection_);
    // Out of the window's children at once: its next mapping gets a watcher of its own.
    setParent(nullptr);
    // Deferred because eventFilter is still running on this object and uses it after release()
    // returns.
    deleteLater();
}

} // namespace velmora
