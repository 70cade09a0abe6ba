#pragma once

#include "Common/Logic/AttributedText.h"
#include "Common/Logic/LabelStyleGroup.h"

#include <QLabel>
#include <functional>
#include <optional>

namespace velmora {

// The client's static text. Plain text is shown as plain text; styled text is drawn from
// our runs, never read as markup, so a "<" in a server message shows as typed.
class NSLabel : public QLabel {
public:
    explicit NSLabel(QWidget* parent = nullptr);

    void setStringValue(const std::string& text);
    std::string stringValue() const;
    void setAttributedStringValue(const AttributedText& text);
    const std::optional<AttributedText>& attributedStringValue() const { return attributed_; }
    // Renders the text through the group's styles.
    void setStyledText(const LabelStyleGroup& group, const std::string& text) {
        setAttributedStringValue(group.render(text));
    }

    // Each of these drops earlier styling: the same characters in the label's own look.
    void setLabelFont(const QFont& font);
    void setTextColor(const QColor& color);
    void setLabelAlignment(Qt::Alignment alignment);

    // The cursor over the whole label (pointing hand on clickable labels).
    void setCustomCursor(std::optional<Qt::CursorShape> cursor);
    std::optional<Qt::CursorShape> customCursor() const { return customCursor_; }

    // A click on the label (the screens' click gesture).
    std::function<void()> onClick;

protected:
    // The label's own look; subclasses replace it.
    virtual void setupLabel();
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dropStyling();

    std::optional<AttributedText> attributed_;
    std::optional<Qt::CursorShape> customCursor_;
};

} // namespace velmora
