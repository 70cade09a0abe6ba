/*
 * Builds messages and turns them into length-prefixed JSON and back. A one-way message has a
 * method, a request a method and an id, and a reply an id alone. body() writes the JSON and
 * frame() puts the length before it; parse() takes a body without that length, as the frame
 * decoder returns it, and names the reason when it refuses one.
 */
#include "platform/ipc/IpcMessage.h"

namespace platform {

namespace {
// Thrown from the parser's callback to stop at the first container past the bound,
// before anything deeper is read, built, copied or destroyed.
struct TooDeep {};
} // namespace

IpcMessage IpcMessage::oneWay(std::string method, nlohmann::json params) {
    IpcMessage m;
    m.method = std::move(method);
    if (!params.is_null()) m.params = std::move(params);
    return m;
}

IpcMessage IpcMessage::request(std::string method, std::uint64_t id, nlohmann::json params) {
    IpcMessage m = oneWay(std::move(method), std::move(params));
    m.id = id;
    return m;
}

IpcMessage IpcMessage::reply(std::uint64_t id, nlohmann::json params) {
    IpcMessage m;
    m.id = id;
    m.isReply = true;
    if (!params.is_null()) m.params = std::move(params);
    return m;
}

std::string IpcMessage::body() const {
    nlohmann::json j = nlohmann::json::object();
    if (isReply) {
        j["reply"] = id.value_or(0);
    } else {
        j["method"] = method;
        if (id) j["id"] = *id;
    }
    // parse() refuses params that are not an object, so a null is written as an empty one.
    j["params"] = params.is_null() ? nlohmann::json::object() : params;
    // Replace invalid UTF-8 rather than throw: texts from a child process may hold anything.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string IpcMessage::frame() const {
    std::string b = body();
    // Counts the body without the four header bytes: 300 bytes are announced as 0, 0, 1, 44.
    auto n = static_cast<std::uint32_t>(b.size());
    std::string out;
    out.reserve(b.size() + 4);
    out.push_back(static_cast<char>((n >> 24) & 0xff));
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    out.push_back(static_cast<char>((n >> 8) & 0xff));
    out.push_back(static_cast<char>(n & 0xff));
    out += b;
    return out;
}

std::optional<IpcMessage> IpcMessage::parse(std::string_view body, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<IpcMessage> {
        if (error) *error = why;
        return std::nullopt;
    };
    // The parser itself does not recurse, but copying, dumping and destroying a value
    // do: a peer's deeply nested frame must never reach them.
    nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // The outermost container is reported with depth 0. With a bound of 3, depths 0 to 2 pass
        // and the fourth level, at depth 3, stops the parser.
        if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
            depth >= static_cast<int>(maxNestingDepth)) {
            throw TooDeep{};
        }
        return true;
    };
    nlohmann::json j;
    try {
        // The last argument turns syntax errors into a discarded value instead of an exception, so
        // TooDeep is the one stop that has to be caught here.
        j = nlohmann::json::parse(body.begin(), body.end(), limitDepth, false);
    } catch (const TooDeep&) {
        return fail("nested too deeply");
    }
    if (j.is_discarded()) return fail("not JSON");
    if (!j.is_object()) return fail("not a JSON object");
    IpcMessage m;
    if (auto p = j.find("params"); p != j.end()) {
        if (!p->is_object()) return fail("params is not an object");
        m.params = *p;
    }
    if (auto r = j.find("reply"); r != j.end()) {
        // Negative numbers and fractions fail this test, so the conversion to 64 unsigned bits
        // below loses nothing.
        if (!r->is_number_unsigned()) return fail("reply id is not an unsigned number");
        if (j.contains("method")) return fail("a reply names no method");
        m.isReply = true;
        m.id = r->get<std::uint64_t>();
        return m;
    }
    auto meth = j.find("method");
    // The type is tested before get_ref(), which throws on a value that is not a string.
    if (meth == j.end() || !meth->is_string() || meth->get_ref<const std::string&>().empty()) {
        return fail("no method");
    }
    m.method = meth->get<std::string>();
    if (auto i = j.find("id"); i != j.end()) {
        if (!i->is_number_unsigned()) return fail("id is not an unsigned number");
        m.id = i->get<std::uint64_t>();
    }
    return m;
}

} // namespace platform
