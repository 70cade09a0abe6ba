/*
 * Builds single-run attributed text, taking the maximum line height from a measure that is
 * installed separately. The measure is shared by the whole process and guarded by a mutex.
 */
#include "Common/Logic/MakeAttributedText.h"

#include "platform/text/TextHelpers.h"

#include <cmath>
#include <mutex>

namespace velmora {

namespace {
// A function-local static exists from its first use, even if that comes during static
// initialisation.
std::mutex& measureMutex() {
    static std::mutex mutex;
    return mutex;
}
// Hold measureMutex while using the returned reference.
FontLineHeightMeasure& installedMeasure() {
    static FontLineHeightMeasure measure;
    return measure;
}
} // namespace

void setFontLineHeightMeasure(FontLineHeightMeasure measure) {
    std::lock_guard lock(measureMutex());
    installedMeasure() = std::move(measure);
}

AttributedText makeAttributedText(const Color& color, const std::optional<Font>& font, TextAlignment alignment,
                                  std::optional<double> firstLineHeadIndent, LineBreakMode lineBreakMode,
                                  const std::string& text) {
    AttributedText result;
    if (text.empty()) {
        return result;
    }
    TextAttributes attributes;
    ParagraphStyle paragraph;
    if (font) {
        attributes.font = font;
        paragraph.lineBreakMode = lineBreakMode;
        // Copied under the lock but called outside it, so a slow measure does not hold up other
        // threads.
        FontLineHeightMeasure measure;
        {
            std::lock_guard lock(measureMutex());
            measure = installedMeasure();
        }
        // A height of 15.2 becomes 16. Single precision also drops tiny excesses: 15.00000001
        // turns into 15 and stays 15.
        if (measure) {
            // Measured in single precision and raised to the next whole point, as the
            // screens' layouts were made with.
            paragraph.maximumLineHeight = std::ceil(static_cast<float>(measure(*font)));
        }
    }
    attributes.foreground = color;
    attributes.background = Color::clear();
    paragraph.alignment = alignment;
    if (firstLineHeadIndent) {
        paragraph.firstLineHeadIndent = firstLineHeadIndent;
    }
    // The assignment copies, so fields set on paragraph after this would not reach the run.
    attributes.paragraph = paragraph;
    result.runs.push_back(TextRun{text, attributes});
    return result;
}

std::string trimmedTextFieldValue(const std::string& value) {
    return platform::TextHelpers::trimming(value, platform::TextHelpers::CharacterSet::whitespacesAndNewlines);
}

} // namespace velmora
