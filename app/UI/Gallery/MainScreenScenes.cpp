// The main screen's scenes for the gallery: the popover in its states, each status-panel
// and banner state, the notices, loading and empty states, and both menus open.

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "UI/Screens/Main/Logic/MainScreenTexts.h"
#include "UI/Screens/Main/MainViewController.h"

#include "platform/concurrency/CurrentValueSubject.h"
#include "platform/concurrency/RunLoop.h"

#include "GallerySupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>

#include <cstdio>
#include <set>

namespace velmora {

namespace {

void settle(int milliseconds = 60) { gallery::pump(milliseconds); }

bool write(const QImage& image, const QDir& out, const QString& name) { return gallery::writePNG(image, out, name); }

// Holds the app state in a public subject: a scene picks the state by sending to it, and both
// currentState() and statePublisher() serve that one value, so the providers and the view models
// can't disagree about it. Until something is sent it is disconnected.
class StaticAppState final : public AppStateProviding {
public:
    AppState currentState() const override { return subject.value(); }
    platform::Publisher<AppState> statePublisher() const override { return subject; }
    platform::CurrentValueSubject<AppState> subject{AppState::disconnected()};
};

// Reports disconnected whatever bundle it is asked about and ignores connect and disconnect, so
// nothing pressed in a scene changes the picture through it; the states to show are sent through
// StaticAppState instead.
class IdleConnection final : public GatewayConnectionControl {
public:
    VPNStatus status(const std::optional<clientapi::ServerBundle>&) const override { return VPNStatus::disconnected(); }
    void connect(const clientapi::ServerBundle&) override {}
    void disconnect() override {}
};

// Builds its section anew on each call, from a bundle list set once and the state's value at that
// moment. It stores no delegate, so it never announces a change by itself.
class FixedProvider final : public GatewaysDataProvider {
public:
    FixedProvider(std::string title, std::vector<clientapi::ServerBundle> bundles, bool pinned,
                  std::shared_ptr<StaticAppState> state)
        : title_(std::move(title)), bundles_(std::move(bundles)), pinned_(pinned), state_(std::move(state)) {}
    std::weak_ptr<GatewaysDataProviderDelegate> delegate() const override { return {}; }
    void setDelegate(std::weak_ptr<GatewaysDataProviderDelegate>) override {}
    std::optional<GatewaySection> section() override {
        // No bundles means no section at all, rather than a title with nothing under it.
        // Popover(false) counts on this for its loading and empty pictures.
        if (bundles_.empty()) return std::nullopt;
        GatewaySection section;
        section.title = title_;
        auto state = state_->currentState();
        section.isEnabled = state.kind() != AppState::Case::inactive && state.kind() != AppState::Case::noNetwork;
        for (const auto& bundle : bundles_) {
            // Pinned either because the whole provider is, or because the identifier is listed: in
            // the shared section, which lists de and jp, Germany comes out pinned and Canada does
            // not.
            bool isPinned = pinned_ || pinnedIdentifiers.count(bundle.identifier.value_or(""));
            section.gateways.push_back(std::make_shared<Gateway>(bundle, gatewayState(bundle, state), isPinned));
        }
        return section;
    }
    std::set<std::string> pinnedIdentifiers;

private:
    std::string title_;
    std::vector<clientapi::ServerBundle> bundles_;
    bool pinned_;
    std::shared_ptr<StaticAppState> state_;
};

// Loading is a plain flag set by the scene. No refresh is ever pending, and retry() drops its
// callback without running it, so a loading picture stays loading.
class FixedRefresh final : public GatewayCatalogueRefresh {
public:
    bool updateInProgress() const override { return loading; }
    bool isRefreshPending() const override { return false; }
    void retry(std::function<void()>) override {}
    bool loading = false;
};

// Keeps the promise of each pending pair and lets the other half go, so no check gets a result
// from here that could move a banner on while it is being pictured.
class PendingChecker final : public ComplianceChecking {
public:
    StatusPromise checkComplianceStatus() override { return StatusPromise::pending().first; }
    StatusPromise recheckComplianceStatus() override { return StatusPromise::pending().first; }
};

// Makes a gateway with one technology at one address. Calling it twice with the same id and
// identifier gives two separate objects for one gateway, which is how Germany comes to be in two
// sections and the app state.
clientapi::ServerBundle bundle(int64_t id, const std::string& identifier, const std::string& name,
                               bool splitTunnel = false) {
    std::optional<std::vector<clientapi::TunnelCidr>> ranges;
    if (splitTunnel) ranges = std::vector{clientapi::TunnelCidr(clientapi::TunnelCidrAddress(10, 1, 0, 0), 16)};
    clientapi::TechnologyIp ip(id, "203.0.113.1", 4, std::nullopt, "key", "100.64.0.1", "gw.example", ranges);
    return clientapi::ServerBundle(id, identifier, name, "gateway", splitTunnel,
                                   std::vector{clientapi::Technology("ferrowave", "gw.example", std::vector{ip})});
}

// One popover over fixed gateways, in a chosen app state.
struct Popover {
    // Shared by the three providers and the services, so one send() reaches all of them. Each
    // Popover makes its own, which lets several in different states be open at once.
    std::shared_ptr<StaticAppState> state = std::make_shared<StaticAppState>();
    std::shared_ptr<FixedProvider> organization, pinned, shared;
    std::shared_ptr<FixedRefresh> refresh = std::make_shared<FixedRefresh>();
    std::shared_ptr<platform::CurrentValueSubject<AlwaysOnStatus>> alwaysOn =
        std::make_shared<platform::CurrentValueSubject<AlwaysOnStatus>>(AlwaysOnStatus::on(false));
    bool extensionDeactivated = false;
    bool helperUnavailable = false;
    AppVersionCheck::Status version = AppVersionCheck::Status::supported;
    // Null until build(), which must come before grab(). As the last member it is destroyed first,
    // while the flags its lambdas read and the providers are still there.
    std::unique_ptr<MainViewController> screen;

    explicit Popover(bool withGateways = true) {
        std::vector<clientapi::ServerBundle> none;
        organization = std::make_shared<FixedProvider>(
            "Organization gateways",
            withGateways ? std::vector{bundle(1, "hq", "Headquarters"), bundle(2, "lab", "Research lab", true)} : none,
            false, state);
        pinned = std::make_shared<FixedProvider>(
            "Pinned gateways", withGateways ? std::vector{bundle(10, "de", "Germany"), bundle(11, "jp", "Japan")} : none,
            true, state);
        shared = std::make_shared<FixedProvider>(
            "Shared gateways",
            withGateways ? std::vector{bundle(12, "ca", "Canada"), bundle(10, "de", "Germany"), bundle(11, "jp", "Japan"),
                                       bundle(13, "nl", "Netherlands"), bundle(14, "xx", "Test <b>gateway</b>")}
                         : none,
            false, state);
        shared->pinnedIdentifiers = {"de", "jp"};
    }

    // Passes on the providers as they stand now: a scene may swap one before this call, as the
    // single-gateway scene does, but a swap afterwards doesn't reach the screen. App state, flags
    // and always-on status should be set by then too.
    MainViewController& build() {
        MainScreenServices services;
        services.appStateManager = state;
        services.connectionHelper = std::make_shared<IdleConnection>();
        services.organizationGatewaysDataProvider = organization;
        services.pinnedGatewaysDataProvider = pinned;
        services.sharedGatewaysDataProvider = shared;
        services.serversUpdateManager = refresh;
        // This lambda and the two below read members through this, so the Popover must stay in
        // place, neither moved nor destroyed, for as long as the screen can call them.
        services.appVersionStatus = [this] { return version; };
        services.extensionStatus.isDeactivated = [this] { return extensionDeactivated; };
        services.helperStatus.isUnavailable = [this] { return helperUnavailable; };
        services.dspComplianceChecker = std::make_shared<PendingChecker>();
        services.alwaysOnStatus = platform::Publisher<AlwaysOnStatus>(*alwaysOn);
        screen = makeMainViewController({}, std::move(services));
        screen->show();
        // Lets the rows and notices be laid out before the size hint is read; the settle after the
        // resize does the same for the new height.
        settle();
        // The popover window takes its content's height.
        screen->resize(screen->sizeHint());
        settle();
        return *screen;
    }
    QImage grab() {
        settle();
        return screen->grab().toImage();
    }
};

// Images side by side with a caption under each.
QImage sideBySide(const std::vector<std::pair<QString, QImage>>& images) {
    // Starts with the left margin, then each image adds its width and a 20 px gap: images 300 and
    // 200 wide give 20 + 320 + 220 = 560. The height is that of the tallest image, not a sum.
    int width = 20, height = 0;
    for (const auto& [caption, image] : images) {
        width += image.width() + 20;
        height = std::max(height, image.height());
    }
    // Images begin 20 px down, so the tallest ends at height + 20, and the captions take height +
    // 24 to height + 44; 50 extra pixels leave 6 below them.
    QImage sheet(width, height + 50, QImage::Format_ARGB32);
    sheet.fill(QColor(12, 14, 18));
    QPainter painter(&sheet);
    painter.setPen(QColor(255, 255, 255, 170));
    painter.setFont(QtStyle::font(Font::system(11)));
    int x = 20;
    for (const auto& [caption, image] : images) {
        painter.drawImage(x, 20, image);
        painter.drawText(QRect(x, height + 24, image.width(), 20), Qt::AlignCenter, caption);
        x += image.width() + 20;
    }
    return sheet;
}

AppState connectedTo(const clientapi::ServerBundle& gateway, bool fallback) {
    return AppState::connected(gateway, "203.0.113.1", clientapi::ServerProtocol::udp,
                               fallback ? std::optional(clientapi::ServerProtocol::ferrowave) : std::nullopt,
                               "198.51.100.7", "10.8.0.2");
}

bool popovers(const QDir& out) {
    bool ok = true;
    {
        Popover popover;
        popover.state->subject.send(connectedTo(bundle(10, "de", "Germany"), false));
        auto& screen = popover.build();
        auto* list = screen.mainListView();
        std::vector<std::pair<QString, QImage>> shots;
        shots.push_back({"three sections, connected", popover.grab()});
        // Row 4 is the first pinned row: hovered, it shows the drag handle.
        list->setHoveredRow(4);
        shots.push_back({"hover in the pinned section (drag handle)", popover.grab()});
        // Section titles count as rows: after the pinned gateways in 4 and 5 come the shared title
        // in 6 and Canada in 7, so 8 is Germany, which is pinned as well.
        list->setHoveredRow(8);
        shots.push_back({"hover in the shared section", popover.grab()});
        // The write stands left of && so that it runs even after an earlier failure, while ok
        // still ends up false.
        ok = write(sideBySide(shots), out, "main_sections_and_hover") && ok;
    }
    {
        Popover fallback;
        fallback.state->subject.send(connectedTo(bundle(1, "hq", "Headquarters"), true));
        fallback.build();
        Popover offline;
        offline.state->subject.send(AppState::noNetwork());
        offline.build();
        Popover inactive;
        inactive.state->subject.send(AppState::inactive());
        inactive.build();
        ok = write(sideBySide({{"connected on a fallback protocol", fallback.grab()},
                               {"no network: rows dimmed", offline.grab()},
                               {"account inactive", inactive.grab()}}),
                   out, "main_warning_and_dimmed") &&
             ok;
    }
    {
        // One gateway: the popover ends under it.
        Popover single(false);
        // Only the organization provider is replaced; pinned and shared stay empty and so give no
        // section. It gets the popover's own state, which the other providers and services use
        // too.
        single.organization = std::make_shared<FixedProvider>(
            "Organization gateways", std::vector{bundle(1, "hq", "Headquarters")}, false, single.state);
        single.build();
        ok = write(sideBySide({{"a single gateway", single.grab()}}), out, "main_single_gateway") && ok;
    }
    {
        Popover notices;
        notices.extensionDeactivated = true;
        notices.version = AppVersionCheck::Status::warning;
        notices.build();
        Popover loading(false);
        loading.refresh->loading = true;
        loading.version = AppVersionCheck::Status::warning;
        loading.build();
        Popover empty(false);
        empty.alwaysOn->send(AlwaysOnStatus::off());
        empty.build();
        Popover daemons;
        daemons.extensionDeactivated = true;
        daemons.helperUnavailable = true;
        daemons.build();
        ok = write(sideBySide({{"warning and notice above the lists", notices.grab()},
                               {"loading (notice stays above)", loading.grab()},
                               {"empty state, always-on off", empty.grab()},
                               {"both daemons unreachable", daemons.grab()}}),
                   out, "main_notices_loading_empty") &&
             ok;
    }
    return ok;
}

// Gives each row its own state and view model and grabs the page once for all of them. Adding a
// caption or panel to the grid makes the page its parent, so they are deleted with the page.
bool statusPanels(const QDir& out) {
    auto germany = bundle(10, "de", "Germany");
    auto smart = bundle(1, "hq", "Headquarters", true);
    struct Row {
        const char* caption;
        AppState state;
    };
    const std::vector<Row> rows{
        {"disconnected", AppState::disconnected()},
        {"disconnecting", AppState::disconnecting(germany)},
        {"connecting", AppState::connecting(germany, "203.0.113.1", clientapi::ServerProtocol::ikev2)},
        {"connected", connectedTo(germany, false)},
        {"connected, host name", connectedTo(smart, false)},
        {"account inactive", AppState::inactive()},
        {"no network", AppState::noNetwork()},
    };
    auto page = std::make_unique<QWidget>();
    ViewHelpers::setBackground(page.get(), palette::listBackground);
    auto* grid = new QGridLayout(page.get());
    grid->setContentsMargins(10, 10, 10, 10);
    std::vector<std::shared_ptr<StaticAppState>> states;
    for (const auto& row : rows) {
        auto state = std::make_shared<StaticAppState>();
        state->subject.send(row.state);
        states.push_back(state);
        auto model = ConnectionStatusInnerViewModel::make(state, std::make_shared<IdleConnection>(), nullptr, nullptr, nullptr);
        auto* inner = new ConnectionStatusInnerView(model);
        // Turned into a std::string because == on two char pointers compares addresses, not text.
        // The text must stay equal to the caption in the rows, or this step is silently skipped.
        if (std::string(row.caption) == "connected, host name") {
            // The host-name row as a smart-access connection shows it.
            inner->separatorView()->show();
            inner->fqdnStackView()->show();
            inner->fqdnTitle()->setStringValue("ada-laptop.hq.velmora.example");
            QPalette palette = inner->fqdnTitle()->palette();
            palette.setColor(QPalette::WindowText, QColor(255, 255, 255, 128));
            inner->fqdnTitle()->setPalette(palette);
            inner->fqdnTitle()->setFont(QtStyle::font(Font::system(10)));
        }
        auto* caption = new QLabel(QString::fromLatin1(row.caption));
        caption->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
        // Read once and used for both widgets, as adding the caption already raises the count. An
        // empty QGridLayout counts one row, so the first pair goes in row 1 and row 0 stays empty.
        int at = grid->rowCount();
        grid->addWidget(caption, at, 0);
        auto* panel = new ConnectionStatusView(inner);
        panel->setFixedWidth(MainViewController::popoverWidth);
        grid->addWidget(panel, at, 1);
    }
    page->show();
    settle();
    page->adjustSize();
    settle();
    return write(page->grab().toImage(), out, "main_status_panel_states");
}

// The posture states are sent only after the page is shown, while each always-on view gets its
// status when it is made.
bool banners(const QDir& out) {
    auto page = std::make_unique<QWidget>();
    ViewHelpers::setBackground(page.get(), palette::listBackground);
    auto* grid = new QGridLayout(page.get());
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(10);
    using Case = PostureBannerModel::State::Case;
    const std::vector<std::pair<const char*, PostureBannerModel::State>> postureStates{
        {"checking", PostureBannerModel::State::of(Case::checking)},
        {"rechecking", PostureBannerModel::State::of(Case::rechecking)},
        {"not compliant", PostureBannerModel::State::of(Case::notCompliant)},
        {"cool-down", PostureBannerModel::State::cooldown(42)},
        {"compliant", PostureBannerModel::State::of(Case::compliant)},
    };
    int column = 0;
    // Keeps each model with the state meant for it, as the loop that sends the states runs after
    // the page is shown.
    std::vector<std::pair<std::shared_ptr<PostureBannerModel>, PostureBannerModel::State>> models;
    for (const auto& [caption, state] : postureStates) {
        auto model = PostureBannerModel::make({std::make_shared<PendingChecker>(),
                                               [] { return platform::Promise<void>::pending().first; }, nullptr});
        models.emplace_back(model, state);
        auto* view = new NonCompliantDeviceView(model);
        view->setFixedSize(MainViewController::popoverWidth, 380);
        ViewHelpers::setBackground(view, palette::listBackground);
        auto* label = new QLabel(QString::fromLatin1(caption));
        label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
        grid->addWidget(label, 0, column, Qt::AlignHCenter);
        grid->addWidget(view, 1, column++);
    }
    const std::vector<std::tuple<const char*, AlwaysOnStatus, bool>> alwaysOnStates{
        {"on", AlwaysOnStatus::on(false), false},
        {"on, enforced", AlwaysOnStatus::on(true), false},
        {"on, download the update", AlwaysOnStatus::on(false), true},
        {"paused", AlwaysOnStatus::paused(161.4), false},
        {"cooling down", AlwaysOnStatus::cooldown(3599), false},
        {"loading", AlwaysOnStatus::unknown(), false},
        {"session without the group", AlwaysOnStatus::notPermitted(), false},
    };
    auto* alwaysOnColumn = new QWidget;
    auto* alwaysOnLayout = new QVBoxLayout(alwaysOnColumn);
    for (const auto& [caption, status, download] : alwaysOnStates) {
        auto model = std::make_shared<AlwaysOnBannerModel>(nullptr, nullptr, nullptr);
        if (download) model->reason = AlwaysOnBannerModel::InternetAccessReason::downloadApp;
        platform::CurrentValueSubject<AlwaysOnStatus> subject(status);
        auto* view = new AlwaysOnStatusView(model, subject);
        view->setFixedWidth(MainViewController::popoverWidth);
        ViewHelpers::setBackground(view, palette::windowBackground);
        auto* label = new QLabel(QString::fromLatin1(caption));
        label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
        alwaysOnLayout->addWidget(label);
        alwaysOnLayout->addWidget(view);
    }
    // Takes up the spare height, which would otherwise be spread between the banners.
    alwaysOnLayout->addStretch(1);
    // The column index is the first one free after the posture banners. Spanning both rows lets
    // the stack use the caption row too, and the page becomes the owner of alwaysOnColumn, which
    // had no parent until now.
    grid->addWidget(alwaysOnColumn, 0, column, 2, 1);
    page->show();
    settle();
    // Shown, each banner started its first check; now each is put in its state.
    for (const auto& [model, state] : models) {
        // The model gives its subject out as const, and the cast is what makes sending possible.
        // Sent before show(), the state would be replaced when the first check starts.
        const_cast<platform::CurrentValueSubject<PostureBannerModel::State>&>(model->state()).send(state);
    }
    settle(200);
    return write(page->grab().toImage(), out, "main_banner_states");
}

// Opens the menus through the bar's own calls and hides each once grabbed, so that the first is
// gone before the second opens.
bool menus(const QDir& out) {
    Popover popover;
    auto& screen = popover.build();
    auto* bar = screen.actionBarView();
    std::vector<std::pair<QString, QImage>> shots;
    shots.push_back({"action bar", bar->parentWidget()->grab().toImage()});
    bar->help();
    settle();
    shots.push_back({"help menu open", bar->helpMenu()->grab().toImage()});
    bar->helpMenu()->hide();
    bar->action();
    settle();
    shots.push_back({"action menu open", bar->actionMenu()->grab().toImage()});
    bar->actionMenu()->hide();
    return write(sideBySide(shots), out, "main_action_bar_menus");
}

} // namespace

// Runs all four groups whatever the earlier ones return; the result is false when a picture in one
// of them could not be written.
bool mainScreenScenes(const QDir& out) {
    bool ok = popovers(out);
    ok = statusPanels(out) && ok;
    ok = banners(out) && ok;
    ok = menus(out) && ok;
    return ok;
}

} // namespace velmora
