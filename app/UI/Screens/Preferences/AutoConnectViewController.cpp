#include "UI/Screens/Preferences/AutoConnectViewController.h"

#include "Common/Logic/LabelStyleGroup.h"
#include "Common/Logic/ThemeColors.h"
#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Common/Views/Support/WindowTheme.h"
#include "Core/LocalizedString.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

namespace {
NSLabel* settingsLabel(const std::string& text = {}) {
    auto* label = new NSLabel;
    label->setStringValue(text);
    label->setLabelFont(QtStyle::font(Font::appFont(AppFont::sfProTextRegular, 13)));
    label->setTextColor(QtStyle::color(ThemeColors::text));
    return label;
}

QCheckBox* checkBox(const std::string& title) {
    auto* box = new QCheckBox(QtStyle::text(title));
    box->setFont(QtStyle::font(Font::appFont(AppFont::sfProTextRegular, 13)));
    WindowTheme::styleControl(box);
    return box;
}
} // namespace

AutoConnectViewController::AutoConnectViewController(std::shared_ptr<AutoConnectViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), currentNetworkLabel_(settingsLabel(localizedString("current_network"))),
      currentNetwork_(settingsLabel()), trustNetworkButton_(new QPushButton), infoStackView_(new QWidget),
      infoTextLabel_(new NSLabel), connectOnUntrustedWiFi_(checkBox(localizedString("when_using_untrusted_wifi"))),
      connectOnAppLaunch_(checkBox(localizedString("when_app_launches"))), connectToView_(new DropdownView),
      trustedNetworksLabel_(settingsLabel(localizedString("trusted_wifi_networks"))), tableView_(new QListWidget),
      segmentedControl_(new QToolButton) {
    // Texts.
    static const LabelStyleGroup infoStyle(
        LabelStyle::make(Font::system(13), ThemeColors::secondaryText, TextAlignment::left));
    infoTextLabel_->setWordWrap(true);
    infoTextLabel_->setStyledText(infoStyle, localizedString("preferences_screen_always_on_vpn_info_text"));
    connectToView_->titleLabel()->setText(QtStyle::text(localizedString("connect_to")));
    connectToView_->dropdownButton()->setMinimumWidth(220);

    // The row's caption keeps to one line: the network's name beside it takes what is left.
    currentNetworkLabel_->setWordWrap(false);
    currentNetworkLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* networkRow = new QHBoxLayout;
    networkRow->setSpacing(8);
    networkRow->addWidget(currentNetworkLabel_);
    networkRow->addWidget(currentNetwork_, 1);
    networkRow->addWidget(trustNetworkButton_);

    auto* infoLayout = new QHBoxLayout(infoStackView_);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    infoLayout->setSpacing(8);
    auto* infoIcon = new QLabel;
    if (ImageStore::exists("info")) {
        // The glyph is drawn dark; it takes the colour of the text beside it.
        const qreal scale = 2.0;
        QPixmap icon = QPixmap::fromImage(ViewHelpers::tinted(ImageStore::image("info", QSize(14, 14), scale),
                                                              QtStyle::color(ThemeColors::secondaryText)));
        icon.setDevicePixelRatio(scale);
        infoIcon->setPixmap(icon);
    }
    infoLayout->addWidget(infoIcon, 0, Qt::AlignTop);
    infoLayout->addWidget(infoTextLabel_, 1);

    tableView_->setAlternatingRowColors(true);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setUniformItemSizes(true);
    tableView_->setMinimumHeight(rowHeight * 4 + 4);
    segmentedControl_->setText("\u2212");
    segmentedControl_->setFixedSize(28, 22);
    for (QWidget* control : std::initializer_list<QWidget*>{trustNetworkButton_, connectToView_->dropdownButton(), tableView_,
                                                            segmentedControl_}) {
        WindowTheme::styleControl(control);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    layout->addLayout(networkRow);
    layout->addWidget(connectOnUntrustedWiFi_);
    layout->addWidget(connectOnAppLaunch_);
    layout->addWidget(connectToView_, 0, Qt::AlignLeft);
    layout->addWidget(infoStackView_);
    layout->addSpacing(6);
    layout->addWidget(trustedNetworksLabel_);
    layout->addWidget(tableView_, 1);
    layout->addWidget(segmentedControl_, 0, Qt::AlignLeft);

    // Control states: the gateway rows once, with the stored gateway selected.
    connectToView_->setItems(AutoConnectDataProvider::sections(model_->dropdownRows()));
    if (auto id = model_->state().selectedGatewayId) connectToView_->selectItem(*id);

    connect(connectOnUntrustedWiFi_, &QCheckBox::clicked, this, [this](bool on) {
        if (!rendering_) model_->setUntrustedWiFiEnabled(on);
    });
    connect(connectOnAppLaunch_, &QCheckBox::clicked, this, [this](bool on) {
        if (!rendering_) model_->setAppLaunchEnabled(on);
    });
    QPointer<AutoConnectViewController> self(this);
    connectToView_->onDropdownValueChange = [self](const DropdownItem& item) {
        if (self) self->model_->selectGateway(item.identifier);
    };
    connect(trustNetworkButton_, &QPushButton::clicked, this, [this] { model_->trustNetwork(); });
    connect(segmentedControl_, &QToolButton::clicked, this, [this] { model_->removeSelectedNetwork(); });
    connect(tableView_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (rendering_) return;
        model_->selectRow(row >= 0 ? std::optional<size_t>(static_cast<size_t>(row)) : std::nullopt);
    });
    model_->onChange = [self] {
        if (self) self->render();
    };
    render();
    model_->viewDidLoad();
}

AutoConnectViewController::~AutoConnectViewController() { model_->onChange = nullptr; }

void AutoConnectViewController::render() {
    rendering_ = true;
    const auto& state = model_->state();
    currentNetwork_->setStringValue(state.currentNetwork);
    trustNetworkButton_->setText(QtStyle::text(state.trustButtonTitle));
    trustNetworkButton_->setEnabled(state.trustButtonEnabled);
    connectOnUntrustedWiFi_->setChecked(state.untrustedWiFiOn);
    connectOnAppLaunch_->setChecked(state.appLaunchOn);
    infoStackView_->setVisible(!state.infoHidden);

    // The table: reloaded when the list changed (a reload drops the selection).
    std::vector<std::string> shown;
    for (int i = 0; i < tableView_->count(); ++i) shown.push_back(tableView_->item(i)->text().toStdString());
    if (shown != state.trustedNetworks) {
        tableView_->clear();
        for (const auto& name : state.trustedNetworks) {
            auto* item = new QListWidgetItem(QtStyle::text(name));  // plain text, never markup
            item->setSizeHint(QSize(0, rowHeight));
            tableView_->addItem(item);
        }
    }
    if (state.selectedRow) {
        tableView_->setCurrentRow(static_cast<int>(*state.selectedRow));
    } else {
        tableView_->setCurrentRow(-1);
        tableView_->clearSelection();
    }
    segmentedControl_->setEnabled(state.segmentEnabled);
    rendering_ = false;
}

} // namespace velmora
