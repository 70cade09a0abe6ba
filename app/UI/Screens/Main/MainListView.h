#pragma once

#include "UI/Screens/Main/Logic/MainListRow.h"
#include "UI/Screens/Main/MainListCell.h"
#include "UI/Screens/Main/MainListModel.h"

#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

namespace velmora {

class MainListView;

// Draws each visible row from one row view per kind, configured for that row; the same
// views answer the row heights and the clicks.
class MainListDelegate : public QStyledItemDelegate {
public:
    explicit MainListDelegate(MainListView* list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The row view of that row's kind, configured for it and laid out at that size.
    MainListCell* cellFor(int row, QSize size, bool hovered) const;
    // The row views in existence: one per kind drawn so far, never one per row.
    size_t cellCount() const { return cells_.size(); }

private:
    MainListView* list_;
    mutable std::map<MainListRow::Kind, std::unique_ptr<MainListCell>> cells_;
    mutable std::map<std::pair<MainListRow::Kind, int>, int> lineHeights_;
};

// The main screen's scrolling list: notices, section headers, gateway rows, the loading
// row or the empty state. A click on a gateway row selects it; pinned rows can be dragged
// within their section.
class MainListView : public QWidget {
public:
    explicit MainListView(QWidget* parent = nullptr);

    // Replaces the rows and redraws.
    void setItems(std::vector<MainListRow> items);
    const std::vector<MainListRow>& items() const { return model_->items(); }
    void reloadData() { tableView_->viewport()->update(); }

    QListView* tableView() const { return tableView_; }
    MainListModel* model() const { return model_; }
    MainListDelegate* delegate() const { return delegate_; }
    int hoveredRow() const { return hoveredRow_; }
    void setHoveredRow(int row);
    // A click at a point of the viewport, as the mouse delivers it.
    void clickAt(QPoint viewportPoint);
    // The height of all rows at a width, counted no further than `limit` (a catalogue of
    // thousands of gateways is not measured to its end).
    int contentHeight(int limit, int width) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void updateSpinnerTimer();

private:
    MainListModel* model_;
    QListView* tableView_;
    MainListDelegate* delegate_;
    QTimer spinnerTimer_;
    bool loading_ = false;
    int hoveredRow_ = -1;
    QPoint pressPoint_;
};

} // namespace velmora
