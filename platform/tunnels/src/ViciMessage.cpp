/*
 * Turns a tree of named texts, lists and sections into vici's byte form and back, and frames a
 * message as a packet. Encoding walks the tree recursively and appends to one string, each element
 * opening with its type byte. Decoding reads through a cursor and keeps a stack of open sections
 * instead of recursing. Failures throw a ViciError, so no partial result is returned.
 */
#include "platform/tunnels/ViciMessage.h"

#include <vector>

namespace platform {

namespace {
enum Element : uint8_t { sectionStart = 1, sectionEnd = 2, keyValue = 3, listStart = 4, listItem = 5, listEnd = 6 };

void putName(std::string& out, const std::string& name) {
    // The length goes out as a single byte, hence the limit of 255.
    if (name.empty() || name.size() > 255) throw ViciError("vici name must be 1-255 bytes");
    out += static_cast<char>(name.size());
    out += name;
}

void putValue(std::string& out, const std::string& value) {
    if (value.size() > 65535) throw ViciError("vici value too long");
    // High byte first: a value of 300 bytes is preceded by 0x01 0x2c.
    out += static_cast<char>((value.size() >> 8) & 0xff);
    out += static_cast<char>(value.size() & 0xff);
    out += value;
}

void encodeSection(std::string& out, const ViciMessage::Tree& section) {
    for (auto it = section.begin(); it != section.end(); ++it) {
        const auto& value = it.value();
        if (value.is_object()) {
            out += static_cast<char>(sectionStart);
            putName(out, it.key());
            encodeSection(out, value);
            out += static_cast<char>(sectionEnd);
        } else if (value.is_array()) {
            out += static_cast<char>(listStart);
            putName(out, it.key());
            for (const auto& item : value) {
                if (!item.is_string()) throw ViciError("vici list items must be texts");
                out += static_cast<char>(listItem);
                putValue(out, item.get<std::string>());
            }
            out += static_cast<char>(listEnd);
        } else if (value.is_string()) {
            out += static_cast<char>(keyValue);
            putName(out, it.key());
            putValue(out, value.get<std::string>());
        } else {
            throw ViciError("vici values must be texts, lists or sections");
        }
    }
}

class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    bool done() const { return pos_ >= bytes_.size(); }
    uint8_t byte() {
        need(1);
        return static_cast<uint8_t>(bytes_[pos_++]);
    }
    std::string name() {
        size_t len = byte();
        need(len);
        auto out = bytes_.substr(pos_, len);
        pos_ += len;
        return out;
    }
    std::string value() {
        // Two statements, so that the high byte is read first; within one expression the two reads
        // could happen in either order.
        size_t len = static_cast<size_t>(byte()) << 8;
        len |= byte();
        need(len);
        auto out = bytes_.substr(pos_, len);
        pos_ += len;
        return out;
    }

private:
    // Compares with what is left, which cannot wrap: pos_ moves only after this check and so never
    // passes the end.
    void need(size_t n) const {
        if (bytes_.size() - pos_ < n) throw ViciError("truncated vici message");
    }
    const std::string& bytes_;
    size_t pos_ = 0;
};
} // namespace

std::string ViciMessage::encode(const Tree& message) {
    // Null stands for a message without content and encodes to an empty string.
    if (!message.is_object() && !message.is_null()) throw ViciError("a vici message is a section");
    std::string out;
    if (message.is_object()) encodeSection(out, message);
    return out;
}

ViciMessage::Tree ViciMessage::decode(const std::string& bytes) {
    Reader reader(bytes);
    Tree root = Tree::object();
    // Only the innermost section gets new entries, so the pointers to the outer ones stay valid
    // while it is open.
    std::vector<Tree*> stack{&root};
    while (!reader.done()) {
        switch (reader.byte()) {
        case sectionStart: {
            // The root takes one place, so 64 open sections are accepted and the 65th throws.
            if (stack.size() > 64) throw ViciError("vici sections nested too deep");
            auto name = reader.name();
            Tree& section = (*stack.back())[name];
            // A repeated name starts over, dropping what it held before.
            section = Tree::object();
            stack.push_back(&section);
            break;
        }
        case sectionEnd:
            if (stack.size() == 1) throw ViciError("unbalanced vici section end");
            stack.pop_back();
            break;
        case keyValue: {
            auto name = reader.name();
            (*stack.back())[name] = reader.value();
            break;
        }
        case listStart: {
            auto name = reader.name();
            Tree list = Tree::array();
            for (;;) {
                uint8_t type = reader.byte();
                if (type == listEnd) break;
                if (type != listItem) throw ViciError("unexpected element in vici list");
                list.push_back(reader.value());
            }
            (*stack.back())[name] = std::move(list);
            break;
        }
        default:
            throw ViciError("unknown vici element");
        }
    }
    if (stack.size() != 1) throw ViciError("unterminated vici section");
    return root;
}

// The four length bytes, high first, count the type, name and message but not themselves. A
// seven-letter name with a null message gives 1 + 1 + 7 = 9, sent as 00 00 00 09. An empty name is
// left out along with its length byte.
std::string ViciMessage::packet(PacketType type, const std::string& name, const Tree& message) {
    std::string body(1, static_cast<char>(type));
    if (!name.empty()) putName(body, name);
    body += encode(message);
    std::string out;
    uint32_t len = static_cast<uint32_t>(body.size());
    out += static_cast<char>((len >> 24) & 0xff);
    out += static_cast<char>((len >> 16) & 0xff);
    out += static_cast<char>((len >> 8) & 0xff);
    out += static_cast<char>(len & 0xff);
    return out + body;
}

} // namespace platform
