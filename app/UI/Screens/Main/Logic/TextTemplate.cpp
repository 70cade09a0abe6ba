/*
 * Copies the text in one left-to-right pass and appends each argument straight to the result, so a
 * percent sign inside an argument is never scanned again.
 */
#include "UI/Screens/Main/Logic/TextTemplate.h"

namespace velmora {

std::string formatTemplate(const std::string& text, const std::vector<std::string>& arguments) {
    std::string result;
    result.reserve(text.size());
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign that ends the text has nothing after it and is kept.
        if (text[i] != '%' || i + 1 >= text.size()) {
            result.push_back(text[i]);
            continue;
        }
        size_t length = 0;
        if (text[i + 1] == '%') {
            result.push_back('%');
            ++i;
            continue;
        }
        if (text[i + 1] == '@' || text[i + 1] == 'd' || text[i + 1] == 'i') {
            length = 2;
        } else if (text.compare(i + 1, 2, "ld") == 0) {
            length = 3;
        }
        if (length == 0) {
            result.push_back(text[i]);
            continue;
        }
        if (next < arguments.size()) result += arguments[next];
        ++next;
        // The loop adds one more: "%ld" moves i by 2 here and 1 there.
        i += length - 1;
    }
    return result;
}

} // namespace velmora
