#pragma once

#include <QListWidget>
#include <functional>

namespace velmora {

// The picker's list: Return chooses the selected row.
class ListTableView : public QListWidget {
public:
    explicit ListTableView(QWidget* parent = nullptr);

    std::function<void()> onReturnKey;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace velmora
