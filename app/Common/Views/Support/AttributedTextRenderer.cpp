/*
 * Turns styled runs into a QTextDocument by inserting them one after another through a single
 * cursor, each with its own character format. The paragraph style comes from the front run alone
 * and is set before the first insertion, so blocks begun by line breaks in the text inherit it.
 * html() builds the same document and lets Qt serialise it.
 */
#include "Common/Views/Support/AttributedTextRenderer.h"

#include "Common/Views/Support/QtStyle.h"

#include <QTextBlock>
#include <QTextCursor>

namespace velmora {

namespace {
QTextCharFormat charFormat(const TextAttributes& attributes) {
    QTextCharFormat format;
    if (attributes.font) {
        QFont font = QtStyle::font(*attributes.font);
        format.setFontFamilies(font.families());
        format.setFontWeight(font.weight());
        // The size goes in as a pixel property because the format's own size setter takes points,
        // and a font sized in pixels has no point size.
        format.setProperty(QTextFormat::FontPixelSize, font.pixelSize());
    }
    if (attributes.foreground) {
        format.setForeground(QtStyle::color(*attributes.foreground));
    }
    // A fully transparent background counts as none, so no brush is set for it.
    if (attributes.background && attributes.background->alpha > 0) {
        format.setBackground(QtStyle::color(*attributes.background));
    }
    if (attributes.kerning) {
        format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        format.setFontLetterSpacing(*attributes.kerning);
    }
    if (attributes.underline) {
        format.setFontUnderline(true);
        format.setUnderlineColor(QtStyle::color(attributes.underline->color));
    }
    return format;
}

QTextBlockFormat blockFormat(const std::optional<ParagraphStyle>& paragraph) {
    QTextBlockFormat format;
    if (!paragraph) {
        return format;
    }
    if (paragraph->alignment) {
        format.setAlignment(QtStyle::alignment(*paragraph->alignment));
    }
    if (paragraph->minimumLineHeight) {
        // A minimum only: a line with taller glyphs still grows beyond it.
        format.setLineHeight(*paragraph->minimumLineHeight, QTextBlockFormat::MinimumHeight);
    }
    if (paragraph->firstLineHeadIndent) {
        format.setTextIndent(*paragraph->firstLineHeadIndent);
    }
    return format;
}
} // namespace

std::unique_ptr<QTextDocument> AttributedTextRenderer::document(const AttributedText& text) {
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    QTextCursor cursor(document.get());
    if (!text.runs.empty()) {
        cursor.setBlockFormat(blockFormat(text.runs.front().attributes.paragraph));
    }
    for (const auto& run : text.runs) {
        // insertText takes the characters as they are: "<" stays "<".
        cursor.insertText(QString::fromStdString(run.text), charFormat(run.attributes));
    }
    return document;
}

QString AttributedTextRenderer::html(const AttributedText& text) { return document(text)->toHtml(); }

// Runs without an alignment are passed over: if the first has none and the second is centred, the
// result is center. Empty text gives nullopt.
std::optional<TextAlignment> AttributedTextRenderer::alignment(const AttributedText& text) {
    for (const auto& run : text.runs) {
        if (run.attributes.paragraph && run.attributes.paragraph->alignment) {
            return run.attributes.paragraph->alignment;
        }
    }
    return std::nullopt;
}

} // namespace velmora
