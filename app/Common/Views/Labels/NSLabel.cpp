#include "Common/Views/Labels/NSLabel.h"

#include "Common/Views/Support/AttributedTextRenderer.h"
#include "Common/Views/Support/QtStyle.h"

#include <QMouseEvent>

namespace velmora {

NSLabel::NSLabel(QWidget* parent) : QLabel(parent) { NSLabel::setupLabel(); }

void NSLabel::setupLabel() {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setWordWrap(true);
}

void NSLabel::setStringValue(const std::string& text) {
    attributed_.reset();
    setTextFormat(Qt::PlainText);
    setText(QString::fromStdString(text));
}

std::string NSLabel::stringValue() const {
    return attributed_ ? attributed_->string() : text().toStdString();
}

void NSLabel::setAttributedStringValue(const AttributedText& text) {
    attributed_ = text;
    if (auto alignment = AttributedTextRenderer::alignment(text)) {
        QLabel::setAlignment(QtStyle::alignment(*alignment) | Qt::AlignVCenter);
    }
    setTextFormat(Qt::RichText);
    // Qt writes this HTML from our formats: every run's characters are escaped.
    setText(AttributedTextRenderer::html(text));
}

void NSLabel::dropStyling() {
    if (attributed_) {
        std::string characters = attributed_->string();
        setStringValue(characters);
    }
}

void NSLabel::setLabelFont(const QFont& font) {
    setFont(font);
    dropStyling();
}

void NSLabel::setTextColor(const QColor& color) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    setPalette(palette);
    dropStyling();
}

void NSLabel::setLabelAlignment(Qt::Alignment alignment) {
    QLabel::setAlignment(alignment);
    dropStyling();
}

void NSLabel::setCustomCursor(std::optional<Qt::CursorShape> cursor) {
    customCursor_ = cursor;
    if (cursor) {
        setCursor(*cursor);
    } else {
        unsetCursor();
    }
}

void NSLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (onClick && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        onClick();
    }
}

} // namespace velmora
