#pragma once

#include <string>
#include <string_view>

namespace clientapi {

// The ASCII form of a header name or value: diacritics folded away ("Jūratė" -> "Jurate"),
// other scripts transliterated to Latin ("Иван" -> "Ivan"), then every character that is not
// printable ASCII dropped, CR, LF and the other control characters included, so no value
// can end a header line early.
std::string asciiHeaderText(std::string_view text);

} // namespace clientapi
