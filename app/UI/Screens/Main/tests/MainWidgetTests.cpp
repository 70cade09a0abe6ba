/*
 * Tests the list and the connection status view by sending real mouse clicks and drops and
 * watching the callbacks. ShownList puts rows on screen and turns row numbers into viewport
 * points. To hit a part inside a row, a test borrows the delegate's cell, maps a point of the part
 * into cell coordinates and adds the row's top left corner. Cells are shared between rows, so they
 * serve for finding positions, while the clicks go to the table's viewport.
 */
#include "UI/Screens/Main/ConnectionStatusInnerView.h"
#include "UI/Screens/Main/Logic/MainListDropRules.h"
#include "UI/Screens/Main/MainListView.h"
#include "UI/Screens/Main/NotificationTableViewCell.h"
#include "UI/Screens/Main/SharedGatewayTableViewCell.h"
#include "UI/Screens/Main/WarningTableViewCell.h"
#include "UI/Testing/UiTesting.h"

#include "platform/concurrency/CurrentValueSubject.h"

#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace uitesting;
using Kind = MainListRow::Kind;

// Unlike a fixed answer, currentState reads the subject, so a test changes the state by sending a
// new value.
class FixedState final : public AppStateProviding {
public:
    AppState currentState() const override { return subject.value(); }
    platform::Publisher<AppState> statePublisher() const override { return subject; }
    platform::CurrentValueSubject<AppState> subject{AppState::disconnected()};
};

// Counts disconnect requests, so the button test needs no tunnel.
class CountingConnection final : public GatewayConnectionControl {
public:
    VPNStatus status(const std::optional<clientapi::ServerBundle>&) const override { return VPNStatus::disconnected(); }
    void connect(const clientapi::ServerBundle&) override {}
    void disconnect() override { ++disconnects; }
    int disconnects = 0;
};

// Makes a disconnected gateway whose callbacks are empty until a test sets them.
std::shared_ptr<Gateway> gateway(int64_t id, const std::string& name, bool pinned = false) {
    return std::make_shared<Gateway>(clientapi::ServerBundle(id, "g" + std::to_string(id), name),
                                     Gateway::State::disconnected(), pinned);
}

// The list shown in a window of the popover's size.
struct ShownList {
    explicit ShownList(std::vector<MainListRow> rows) {
        list.resize(320, 480);
        list.setItems(std::move(rows));
        list.show();
        // The row rectangles and the cells' layouts are needed next, so the events from showing
        // the list are run first.
        pump(30);
    }
    QPoint centreOf(int row) { return list.tableView()->visualRect(list.model()->index(row)).center(); }
    QRect rectOf(int row) { return list.tableView()->visualRect(list.model()->index(row)); }
    // The click goes to the viewport because that is the widget in a Qt item view that receives
    // the mouse, and visualRect uses its coordinates.
    void click(QPoint point) { QTest::mouseClick(list.tableView()->viewport(), Qt::LeftButton, {}, point); }
    MainListView list;
};

TEST(MainListViewTest, ARowClickReachesOnSelectAndTheHeaderDoesNothing) {
    auto berlin = gateway(1, "Berlin");
    std::vector<std::string> selected;
    berlin->onSelect = [&](const clientapi::ServerBundle& bundle) { selected.push_back(*bundle.name); };
    ShownList shown({MainListRow::header("Shared gateways"), MainListRow::gatewayRow(Kind::shared, berlin, true)});
    shown.click(shown.centreOf(0));
    EXPECT_TRUE(selected.empty());
    shown.click(shown.centreOf(1));
    EXPECT_EQ(selected, std::vector<std::string>{"Berlin"});
    // The pin button pins and does not select.
    int pins = 0;
    // Set after the list was shown: the row holds the same gateway object, so the next click finds
    // the new callback.
    berlin->onPin = [&](const clientapi::ServerBundle&) { ++pins; };
    QRect row = shown.rectOf(1);
    // The content starts 12 pixels in and the pin button is 16 wide, so 12 + 8 is the button's
    // centre.
    shown.click(QPoint(row.left() + 12 + 8, row.center().y()));
    EXPECT_EQ(pins, 1);
    EXPECT_EQ(selected.size(), 1u);
}

TEST(MainListViewTest, NoticeCloseImageClosesAndItsBodyHasNoActionOfItsOwn) {
    int closes = 0;
    // The null argument is the click action and the lambda is the close action.
    ShownList shown({MainListRow::notification("A new version is available", "Update soon.", nullptr,
                                               [&] { ++closes; })});
    QRect row = shown.rectOf(0);
    // Without a click action a click on the body does nothing.
    shown.click(QPoint(row.left() + 40, row.center().y()));
    EXPECT_EQ(closes, 0);
    // The close image sits at the container's top right (8 in, then 8 of padding).
    auto* cell = static_cast<NotificationTableViewCell*>(shown.list.delegate()->cellFor(0, row.size(), false));
    QPoint close = cell->notificationView()->closeImageView()->mapTo(cell, QPoint(4, 4));
    shown.click(row.topLeft() + close);
    EXPECT_EQ(closes, 1);
}

TEST(MainListViewTest, WarningReactsOnlyOnItsActionTitle) {
    int clicks = 0;
    ShownList shown({MainListRow::warning("Tunnel service off", "Needed for Ferrowave.", "How to turn it on",
                                          [&] { ++clicks; })});
    QRect row = shown.rectOf(0);
    auto* cell = static_cast<WarningTableViewCell*>(shown.list.delegate()->cellFor(0, row.size(), false));
    // The point (10, 5) lies inside the label and is moved into the cell's coordinates.
    QPoint title = cell->warningView()->titleLabel()->mapTo(cell, QPoint(10, 5));
    QPoint action = cell->warningView()->actionTitleLabel()->mapTo(cell, QPoint(10, 5));
    shown.click(row.topLeft() + title);
    EXPECT_EQ(clicks, 0);
    shown.click(row.topLeft() + action);
    EXPECT_EQ(clicks, 1);
}

TEST(MainListViewTest, RowViewsExistOnlyPerKindNotPerRow) {
    std::vector<MainListRow> rows{MainListRow::header("Shared gateways")};
    for (int i = 0; i < 300; ++i) rows.push_back(MainListRow::gatewayRow(Kind::shared, gateway(i, "G" + std::to_string(i)), true));
    ShownList shown(std::move(rows));
    // 301 rows of two kinds, header and shared, may use two cells at most. One widget per row
    // would make long lists heavy.
    EXPECT_LE(shown.list.delegate()->cellCount(), 2u);
}

TEST(MainListViewTest, DroppingAPinnedRowReordersByPinnedPosition) {
    std::vector<std::pair<int, int>> moves;
    std::vector<MainListRow> rows{MainListRow::header("Pinned")};
    for (int i = 0; i < 3; ++i) {
        auto g = gateway(i, "P" + std::to_string(i), true);
        g->onReorder = [&](const std::optional<std::string>&, int origin, int destination) {
            moves.emplace_back(origin, destination);
        };
        // The last argument is the place among the pinned rows, counted from 0, and differs from
        // the list row because of the header above.
        rows.push_back(MainListRow::gatewayRow(Kind::pinnedShared, g, true, i));
    }
    rows.push_back(MainListRow::header("Shared"));
    rows.push_back(MainListRow::gatewayRow(Kind::shared, gateway(9, "S"), true));
    ShownList shown(std::move(rows));
    auto* model = shown.list.model();

    // mimeData returns a new object that the caller owns, hence the unique_ptr.
    std::unique_ptr<QMimeData> header(model->mimeData({model->index(0)}));
    EXPECT_FALSE(header) << "headers do not drag";
    std::unique_ptr<QMimeData> data(model->mimeData({model->index(1)}));
    ASSERT_TRUE(data);
    // In Qt, row and column -1 with a valid parent index mean a drop onto that item and not
    // between two rows.
    EXPECT_FALSE(model->canDropMimeData(data.get(), Qt::CopyAction, -1, -1, model->index(2))) << "onto a row";
    EXPECT_FALSE(model->canDropMimeData(data.get(), Qt::CopyAction, 6, 0, {})) << "below the shared row";
    // Rows 1 to 3 are P0, P1 and P2, and row 4 is the next header. Dropping P0 before row 4 puts
    // it after P2; with its old row gone it ends up in row 3.
    ASSERT_TRUE(model->dropMimeData(data.get(), Qt::CopyAction, 4, 0, {}));
    EXPECT_EQ(model->row(3)->gateway->serverBundle.name, "P0") << "moved on screen at once";
    pump(20);
    // Checked after a pump, since the report may arrive later than the move on screen. The numbers
    // are pinned positions: from 0 to 2, not list rows 1 and 4.
    EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{0, 2}}));
}

TEST(ConnectionStatusViewTest, DisconnectButtonOnlyWhileATunnelIsUpOrComingUp) {
    auto state = std::make_shared<FixedState>();
    auto connection = std::make_shared<CountingConnection>();
    auto model = ConnectionStatusInnerViewModel::make(state, connection, nullptr, nullptr, nullptr);
    ConnectionStatusInnerView view(model);
    view.resize(300, 80);
    view.show();
    pump(20);
    EXPECT_TRUE(view.disconnectButton()->isHidden());
    EXPECT_TRUE(view.fqdnStackView()->isHidden());
    EXPECT_EQ(view.statusTitleLabel()->stringValue(), "NOT CONNECTED");

    // The state is sent before the notification, so a view that reads the state on being notified
    // finds the new one.
    state->subject.send(AppState::connected(clientapi::ServerBundle(3, "de", "Germany <b>1</b>")));
    platform::NotificationCenter::defaultCenter().post("appStateDidChange");
    EXPECT_FALSE(view.disconnectButton()->isHidden());
    // The name contains markup on purpose: it has to appear as plain characters and not as bold
    // text.
    EXPECT_EQ(view.statusDescriptionLabel()->stringValue(), "Germany <b>1</b>");
    QTest::mouseClick(view.disconnectButton(), Qt::LeftButton);
    EXPECT_EQ(connection->disconnects, 1);
}

} // namespace
} // namespace velmora
