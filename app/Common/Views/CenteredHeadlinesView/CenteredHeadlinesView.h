#pragma once

#include "Common/Views/Labels/NSLabel.h"

#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <vector>

namespace velmora {

// One body line of a headlines view: text that may carry the "a" (link look) and "b"
// (bold) tags, and what a click on the line does.
class HeadlinesBodyItem {
public:
    explicit HeadlinesBodyItem(std::string text, std::function<void()> action = {})
        : text(std::move(text)), action(std::move(action)) {}

    std::string text;
    std::function<void()> action;
};

// A centred title with body lines under it, 4 points apart.
class CenteredHeadlinesView : public QWidget {
public:
    explicit CenteredHeadlinesView(QWidget* parent = nullptr);

    // Rebuilds the view from the title and the lines.
    void setHeadlines(const std::string& title, const std::vector<HeadlinesBodyItem>& body);
    std::vector<NSLabel*> labels() const;

private:
    QVBoxLayout* stackView_;
};

} // namespace velmora
