#include "MappedWindowWatcher.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace velmora::xvfb {

MappedWindowWatcher::MappedWindowWatcher(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot reach the display " + display);
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t selected = xcb_change_window_attributes_checked(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(connection_, selected)) {
        std::free(error);
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot listen to the display's windows");
    }
}

MappedWindowWatcher::~MappedWindowWatcher() { xcb_disconnect(connection_); }

std::string MappedWindowWatcher::nameOf(std::uint32_t window) const {
    auto cookie = xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
    if (!reply) return {};
    std::string name(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return name;
}

std::optional<MappedWindowWatcher::Frame> MappedWindowWatcher::read(std::uint32_t window) const {
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (!geometry) return std::nullopt;
    Frame frame;
    frame.window = window;
    frame.x = geometry->x;
    frame.y = geometry->y;
    frame.width = geometry->width;
    frame.height = geometry->height;
    const bool deep = geometry->depth == 24 || geometry->depth == 32;
    std::free(geometry);
    if (!deep) return std::nullopt;
    // Read in bands: a whole window can exceed the largest reply.
    frame.rgb.reserve(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height));
    const int band = 64;
    for (int top = 0; top < frame.height; top += band) {
        const int rows = std::min(band, frame.height - top);
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, static_cast<std::int16_t>(top),
                          static_cast<std::uint16_t>(frame.width), static_cast<std::uint16_t>(rows), ~0u),
            nullptr);
        if (!image) return std::nullopt;
        const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image));
        const std::size_t expected = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(rows) * 4;
        if (length < expected) {
            std::free(image);
            return std::nullopt;
        }
        // 32 bits a pixel, least significant byte first (blue, green, red, pad), as Xvfb keeps them.
        const std::uint8_t* data = xcb_get_image_data(image);
        for (std::size_t i = 0; i < expected; i += 4) {
            frame.rgb.push_back((std::uint32_t(data[i + 2]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i]);
        }
        std::free(image);
    }
    return frame;
}

std::optional<MappedWindowWatcher::Frame> MappedWindowWatcher::nextMapped(const std::string& name,
                                                                          std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int descriptor = xcb_get_file_descriptor(connection_);
    while (!xcb_connection_has_error(connection_)) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection_);
        if (!event) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd readable{descriptor, POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
            continue;
        }
        // The events come in the server's order: the last place told before the mapping is
        // where the window was mapped, whatever move the program made right after it.
        const auto type = event->response_type & ~0x80;
        if (type == XCB_CREATE_NOTIFY) {
            const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
            places_[created->window] = {created->x, created->y};
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            const auto* configured = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            places_[configured->window] = {configured->x, configured->y};
        }
        const bool mapped = type == XCB_MAP_NOTIFY;
        const xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
        std::free(event);
        if (!mapped) continue;
        // Nobody draws while the server is held: the picture is the mapping's, not a later paint's.
        xcb_grab_server(connection_);
        std::optional<Frame> frame;
        if (nameOf(window) == name) frame = read(window);
        xcb_ungrab_server(connection_);
        xcb_flush(connection_);
        if (!frame) continue;
        if (auto place = places_.find(window); place != places_.end()) {
            frame->x = place->second.first;
            frame->y = place->second.second;
        }
        return frame;
    }
    return std::nullopt;
}

void MappedWindowWatcher::writePicture(const Frame& frame, const std::string& path) {
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << frame.width << " " << frame.height << "\n255\n";
    for (std::uint32_t pixel : frame.rgb) {
        const char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
        file.write(rgb, 3);
    }
}

} // namespace velmora::xvfb
