/*
 * Shows the main list by drawing every row from a small set of reusable row widgets, one per view
 * type. The delegate's cellFor configures the widget for a row and lays it out; painting,
 * measuring and clicking all go through it, so what is clicked matches what was drawn. The view
 * watches its viewport's events to track the hovered row, to tell clicks from drags and to run the
 * spinner timer. setItems replaces the rows, clears the hover and asks the parent for a new
 * height.
 */
#include "UI/Screens/Main/MainListView.h"

#include "UI/Screens/Main/GatewayHeaderCellView.h"
#include "UI/Screens/Main/LoadingGatewaysView.h"
#include "UI/Screens/Main/NoGatewaysView.h"
#include "UI/Screens/Main/NotificationTableViewCell.h"
#include "UI/Screens/Main/PrivateGatewayTableViewCell.h"
#include "UI/Screens/Main/SharedGatewayTableViewCell.h"
#include "UI/Screens/Main/WarningTableViewCell.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The casts in configure rely on this mapping of kinds to view types, so a change here needs the
// same change there.
std::unique_ptr<MainListCell> makeCell(MainListRow::Kind kind) {
    switch (kind) {
    case MainListRow::Kind::notification: return std::make_unique<NotificationTableViewCell>();
    case MainListRow::Kind::warning: return std::make_unique<WarningTableViewCell>();
    case MainListRow::Kind::header: return std::make_unique<GatewayHeaderCellView>();
    case MainListRow::Kind::organization: return std::make_unique<PrivateGatewayTableViewCell>();
    case MainListRow::Kind::pinnedShared:
    case MainListRow::Kind::shared: return std::make_unique<SharedGatewayTableViewCell>();
    case MainListRow::Kind::noGateways: return std::make_unique<NoGatewaysView>();
    case MainListRow::Kind::loading: return std::make_unique<LoadingGatewaysView>();
    }
    return nullptr;
}

// The widget still holds the content of the last row it served. Whatever can differ between two
// rows of a kind has to be set on each call, callbacks included, or a row would show or trigger
// its predecessor's.
void configure(MainListCell& cell, const MainListRow& row) {
    switch (row.kind) {
    case MainListRow::Kind::notification:
        static_cast<NotificationTableViewCell&>(cell).configure(row.title, row.message, row.onClickAction,
                                                                row.onCloseAction);
        break;
    case MainListRow::Kind::warning:
        static_cast<WarningTableViewCell&>(cell).configure(row.title, row.message, row.actionTitle, row.onClickAction);
        break;
    case MainListRow::Kind::header:
        static_cast<GatewayHeaderCellView&>(cell).titleLabel()->setText(QString::fromStdString(row.title));
        break;
    case MainListRow::Kind::organization:
        static_cast<PrivateGatewayTableViewCell&>(cell).configure(row.gateway, row.isEnabled);
        break;
    case MainListRow::Kind::pinnedShared:
    case MainListRow::Kind::shared:
        static_cast<SharedGatewayTableViewCell&>(cell).configure(row.gateway, row.isEnabled,
                                                                 row.kind == MainListRow::Kind::pinnedShared);
        break;
    case MainListRow::Kind::noGateways: static_cast<NoGatewaysView&>(cell).onCheckGateways = row.onClickAction; break;
    case MainListRow::Kind::loading: break;
    }
}

} // namespace

MainListDelegate::MainListDelegate(MainListView* list) : QStyledItemDelegate(list), list_(list) {}

// Returns a widget owned by cells_, configured for this row only until the next call for the same
// kind, so callers use it at once and don't keep it. A size with height 0 asks for the natural
// height. Null means the row doesn't exist.
MainListCell* MainListDelegate::cellFor(int row, QSize size, bool hovered) const {
    const auto* item = list_->model()->row(row);
    if (!item) return nullptr;
    // Pinned and shared rows share their view type, as they share their row class.
    auto kind = item->kind == MainListRow::Kind::pinnedShared ? MainListRow::Kind::shared : item->kind;
    auto& cell = cells_[kind];
    if (!cell) {
        cell = makeCell(kind);
        // Laid out and drawn, never shown on screen.
        cell->setAttribute(Qt::WA_DontShowOnScreen);
        // Showing it makes Qt treat the widget as visible, so that its layouts are computed.
        cell->show();
    }
    configure(*cell, *item);
    cell->setHovered(hovered);
    // Painting and clicking pass the row's real height. When measuring, heightForWidth gives -1
    // for a widget whose height doesn't depend on its width, and the size hint takes over.
    int height = size.height() > 0 ? size.height() : cell->heightForWidth(size.width());
    if (height <= 0) height = cell->sizeHint().height();
    cell->resize(size.width(), height);
    // The row is drawn right away: every layout inside it must reflect this row's texts
    // now, not when the event loop next gets to it.
    if (cell->layout()) cell->layout()->activate();
    // Activating the outer layout sets the children's sizes; nested widgets then still have to
    // place their own contents.
    for (auto* child : cell->findChildren<QWidget*>()) {
        if (child->layout()) child->layout()->activate();
    }
    return cell.get();
}

void MainListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto* cell = cellFor(index.row(), option.rect.size(), index.row() == list_->hoveredRow());
    if (!cell) return;
    painter->save();
    painter->translate(option.rect.topLeft());
    // Only the children are drawn, without the widget's window background, so the transparent list
    // shows through.
    cell->render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter->restore();
}

// Also called by contentHeight with a made-up option, so it may use nothing of the option but the
// width.
QSize MainListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The width asked about (the popover's, before the list is laid out), else the list's.
    int width = option.rect.width() > 0 ? option.rect.width() : list_->tableView()->viewport()->width();
    // Before the first layout the viewport may have no width either; heights then come from this
    // fallback.
    if (width <= 0) width = 300;
    const auto* item = list_->model()->row(index.row());
    if (!item) return {width, 0};
    // Gateway rows and headers are one line whatever their text: measured once per width,
    // so a catalogue of thousands of gateways lays out without configuring every row.
    const bool oneLine = item->isGateway() || item->kind == MainListRow::Kind::header;
    const auto key = std::make_pair(item->kind == MainListRow::Kind::pinnedShared ? MainListRow::Kind::shared : item->kind,
                                    width);
    // Entries are never dropped, so the height of these rows may depend on nothing but kind and
    // width. Any other influence would leave a stale height here.
    if (oneLine) {
        if (auto found = lineHeights_.find(key); found != lineHeights_.end()) return {width, found->second};
    }
    // Height 0 makes cellFor find the height itself. The hover flag is irrelevant for measuring,
    // and paint sets it again before drawing.
    auto* cell = cellFor(index.row(), QSize(width, 0), false);
    if (!cell) return {width, 0};
    int height = cell->hasHeightForWidth() ? cell->heightForWidth(width) : cell->sizeHint().height();
    // A size hint can be smaller than a minimum height set on the widget, so the minimum is
    // applied separately.
    height = std::max(height, cell->minimumHeight());
    if (oneLine) lineHeights_[key] = height;
    return {width, height};
}

// Model, list view and delegate are children of this widget, so Qt deletes them with it.
MainListView::MainListView(QWidget* parent)
    : QWidget(parent), model_(new MainListModel(this)), tableView_(new QListView(this)), delegate_(new MainListDelegate(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tableView_);
    tableView_->setModel(model_);
    tableView_->setItemDelegate(delegate_);
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Qt's selection is off because clickAt passes clicks to the row widgets.
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setFocusPolicy(Qt::NoFocus);
    tableView_->setUniformItemSizes(false);
    // Lays the rows out again when the list is resized, so that wrapped texts get heights for the
    // new width.
    tableView_->setResizeMode(QListView::Adjust);
    // Without tracking, move events arrive only while a button is held and hovering would go
    // unnoticed.
    tableView_->setMouseTracking(true);
    tableView_->setAutoFillBackground(false);
    tableView_->viewport()->setAutoFillBackground(false);
    tableView_->setAttribute(Qt::WA_TranslucentBackground);
    tableView_->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    tableView_->setDragEnabled(true);
    tableView_->setAcceptDrops(true);
    tableView_->setDropIndicatorShown(true);
    tableView_->setDragDropMode(QAbstractItemView::DragDrop);
    // A drag that ends as a move makes Qt's view remove the source row, although dropMimeData has
    // already moved it.
    tableView_->setDefaultDropAction(Qt::CopyAction);
    // Qt delivers a scroll area's mouse events to its viewport, so the filter has to sit there.
    tableView_->viewport()->installEventFilter(this);
    // The loading row's spinner turns while it is on screen (and only then).
    spinnerTimer_.setInterval(80);
    QObject::connect(&spinnerTimer_, &QTimer::timeout, this, [this] { tableView_->viewport()->update(); });
}

// Stops at the first row that takes the sum past the limit, so the result can exceed it: with rows
// of 50 and a limit of 120 it returns 150. Callers that need a cap must apply it themselves.
// Spacing counts twice because Qt puts it on both sides of a row.
int MainListView::contentHeight(int limit, int width) const {
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, 0);
    int height = 0;
    for (int row = 0; row < model_->rowCount() && height <= limit; ++row) {
        height += delegate_->sizeHint(option, model_->index(row, 0)).height() + 2 * tableView_->spacing();
    }
    return height;
}

void MainListView::setItems(std::vector<MainListRow> items) {
    // Determined before items is moved into the model.
    bool loading = std::any_of(items.begin(), items.end(),
                               [](const MainListRow& row) { return row.kind == MainListRow::Kind::loading; });
    // The old number could now point at a different row; the next mouse move sets it again.
    hoveredRow_ = -1;
    model_->setItems(std::move(items));
    loading_ = loading;
    updateSpinnerTimer();
    // The popover takes the new rows' height.
    updateGeometry();
}

void MainListView::updateSpinnerTimer() {
    if (loading_ && tableView_->viewport()->isVisible()) {
        // Starting a running timer would begin its interval anew, so repeated calls could delay
        // the next tick.
        if (!spinnerTimer_.isActive()) spinnerTimer_.start();
    } else {
        spinnerTimer_.stop();
    }
}

void MainListView::setHoveredRow(int row) {
    // Mouse moves within one row end here and cause no repaint. Row -1 means that no row is
    // hovered.
    if (row == hoveredRow_) return;
    hoveredRow_ = row;
    tableView_->viewport()->update();
}

void MainListView::clickAt(QPoint viewportPoint) {
    QModelIndex index = tableView_->indexAt(viewportPoint);
    if (!index.isValid()) return;
    QRect rect = tableView_->visualRect(index);
    // The shared widget may last have served another row, so it is configured again at the drawn
    // size before it gets the click. A click at (20, 130) on a row starting at (0, 100) reaches it
    // as (20, 30).
    auto* cell = delegate_->cellFor(index.row(), rect.size(), index.row() == hoveredRow_);
    if (cell) cell->click(viewportPoint - rect.topLeft());
}

// Only observes: the event goes on to the list view, which still needs it for dragging and
// scrolling.
bool MainListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tableView_->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove: {
            auto* move = static_cast<QMouseEvent*>(event);
            // Off the rows indexAt gives an invalid index, whose row is -1, and that clears the
            // hover.
            setHoveredRow(tableView_->indexAt(move->position().toPoint()).row());
            break;
        }
        case QEvent::Leave: setHoveredRow(-1); break;
        // The loading row's spinner turns only while the list is on screen.
        case QEvent::Show:
        case QEvent::Hide: updateSpinnerTimer(); break;
        case QEvent::MouseButtonPress:
            pressPoint_ = static_cast<QMouseEvent*>(event)->position().toPoint();
            break;
        // Distance is the sum of both axes. With a drag distance of 10, a press at (10, 10)
        // released at (13, 14) is 7 away and clicks; released at (20, 15) it is 15 away and does
        // not.
        case QEvent::MouseButtonRelease: {
            auto* release = static_cast<QMouseEvent*>(event);
            QPoint point = release->position().toPoint();
            // A press that became a drag is not a click.
            if (release->button() == Qt::LeftButton &&
                (point - pressPoint_).manhattanLength() < QApplication::startDragDistance()) {
                clickAt(point);
            }
            break;
        }
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmora
