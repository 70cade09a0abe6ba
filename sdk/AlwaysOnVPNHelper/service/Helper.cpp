#include "AlwaysOnVPNHelper/Helper.h"

#include "AlwaysOnVPNHelper/AllowedAddress.h"
#include "AlwaysOnVPNHelper/HelperLog.h"
#include "AlwaysOnVPNHelper/InterfaceNames.h"

#include "platform/concurrency/Clock.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace alwayson {

namespace {
platform::WallTime epoch() { return platform::fromSecondsSince1970(0); }
platform::WallTime now() { return platform::Clock::shared()->now(); }
double secondsBetween(platform::WallTime from, platform::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}
} // namespace

Helper::Helper(std::shared_ptr<Firewall> firewall, std::shared_ptr<HelperSettingsRepository> settings, platform::QueuePtr queue,
               Options options)
    : firewall_(std::move(firewall)), settings_(std::move(settings)), queue_(std::move(queue)), options_(std::move(options)) {}

std::shared_ptr<Helper> Helper::make(std::shared_ptr<Firewall> firewall, std::shared_ptr<HelperSettingsRepository> settings,
                                     platform::QueuePtr queue, Options options) {
    return std::shared_ptr<Helper>(new Helper(std::move(firewall), std::move(settings), std::move(queue), std::move(options)));
}

void Helper::setStatusPusher(StatusPusher pusher) {
    queue_->sync([&] { pusher_ = std::move(pusher); });
}

void Helper::start() {
    auto self = shared_from_this();
    queue_->async([self] { self->applyKillSwitchState(true, nullptr); });
}

bool Helper::pauseActive(const HelperSettings& settings) const { return !(settings.pauseEnd() < now()); }

KillSwitchStatus Helper::killSwitchStatus() const {
    auto settings = settings_->settings();
    if (!settings.isKillSwitchEnabled) return KillSwitchStatus::off();
    auto end = settings.pauseEnd();
    auto at = now();
    if (end < at) return KillSwitchStatus::on();
    return KillSwitchStatus::pause(secondsBetween(at, end));
}

void Helper::answerPending(bool result) {
    auto pending = std::move(pendingReplies_);
    pendingReplies_.clear();
    for (auto& reply : pending)
        if (reply) reply(result);
}

void Helper::applyKillSwitchState(bool isInitial, BoolReply completion) {
    if (killSwitchPauseTimer_) killSwitchPauseTimer_->cancel();
    auto settings = settings_->settings();
    if (!settings.isKillSwitchEnabled) {
        bool result = firewall_->disable();
        if (!isInitial) {
            stopStatusUpdates();
            pushStatus();
        }
        // The pause is over: whoever waited for its end learns this application's result.
        answerPending(result);
        if (completion) completion(result);
        return;
    }
    if (!isInitial) startStatusUpdates();
    if (!pauseActive(settings)) {
        bool result = firewall_->enable();
        answerPending(result);
        if (completion) completion(result);
        return;
    }
    firewall_->disable();
    if (completion) pendingReplies_.push_back(std::move(completion));
    auto delay = std::chrono::duration_cast<platform::Duration>(settings.pauseEnd() - now());
    std::weak_ptr<Helper> weak = weak_from_this();
    killSwitchPauseTimer_ = queue_->asyncAfter(delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        bool result = self->firewall_->enable();
        self->answerPending(result);
    });
    pauseTimerStored_ = true;
}

void Helper::startStatusUpdates() {
    cancelStatusTick();
    statusUpdatesWanted_ = true;
    if (applicationsConnected_) scheduleStatusTick(std::nullopt);
}

void Helper::scheduleStatusTick(std::optional<platform::Duration> delay) {
    std::weak_ptr<Helper> weak = weak_from_this();
    auto generation = statusGeneration_;
    auto tick = [weak, generation] {
        auto self = weak.lock();
        if (!self || self->statusGeneration_ != generation) return;
        self->pushStatus();
        self->scheduleStatusTick(std::chrono::seconds(1));
    };
    if (delay) {
        killSwitchStatusUpdateTimer_ = queue_->asyncAfter(*delay, tick);
    } else {
        killSwitchStatusUpdateTimer_ = platform::DispatchWorkItem::make(tick);
        queue_->async(killSwitchStatusUpdateTimer_);
    }
}

void Helper::stopStatusUpdates() {
    cancelStatusTick();
    statusUpdatesWanted_ = false;
}

void Helper::cancelStatusTick() {
    if (killSwitchStatusUpdateTimer_) killSwitchStatusUpdateTimer_->cancel();
    killSwitchStatusUpdateTimer_.reset();
    ++statusGeneration_;
}

void Helper::setApplicationsConnected(bool connected) {
    std::weak_ptr<Helper> weak = weak_from_this();
    queue_->async([weak, connected] {
        auto self = weak.lock();
        if (!self || self->applicationsConnected_ == connected) return;
        self->applicationsConnected_ = connected;
        if (!self->statusUpdatesWanted_) return;
        if (connected) {
            self->scheduleStatusTick(std::nullopt);
        } else {
            self->cancelStatusTick();
        }
    });
}

void Helper::pushStatus() {
    if (pusher_) pusher_(killSwitchStatus().dictionary());
}

void Helper::helperVersion(std::function<void(std::string)> reply) {
    auto self = shared_from_this();
    queue_->async([self, reply = std::move(reply)] {
        // Every new connection asks for the version: it repairs rules that were lost, but
        // rules still exactly as put in force are left alone (a transaction per question
        // would hold up every other request on this queue).
        auto settings = self->settings_->settings();
        bool rulesWanted = settings.isKillSwitchEnabled && !self->pauseActive(settings);
        bool pauseRunning = settings.isKillSwitchEnabled && !rulesWanted && self->killSwitchPauseTimer_ &&
                            !self->killSwitchPauseTimer_->isCancelled() && !self->killSwitchPauseTimer_->hasRun();
        if ((rulesWanted || pauseRunning || !settings.isKillSwitchEnabled) && self->firewall_->isInForce(rulesWanted)) {
            if (settings.isKillSwitchEnabled) {
                self->startStatusUpdates();
            } else {
                self->stopStatusUpdates();
                self->pushStatus();
            }
        } else {
            self->applyKillSwitchState(false, nullptr);
        }
        reply(self->options_.version);
    });
}

void Helper::setKillSwitchState(bool isEnabled, BoolReply reply) {
    auto self = shared_from_this();
    queue_->async([self, isEnabled, reply = std::move(reply)]() mutable {
        auto current = self->settings_->settings();
        // The application sends its state again after every change of its own state; a
        // repeat must not end a member's pause (a network change at a captive portal
        // would otherwise end it within seconds).
        if (current.isKillSwitchEnabled == isEnabled && isEnabled && self->pauseActive(current)) {
            reply(true);
            return;
        }
        bool stored = self->settings_->update([isEnabled](HelperSettings& s) {
            s.killSwitchPauseCreated = epoch();
            s.killSwitchPauseInterval = 0;
            s.isKillSwitchEnabled = isEnabled;
        });
        if (!stored) {
            reply(false);
            return;
        }
        self->applyKillSwitchState(false, std::move(reply));
    });
}

void Helper::updateKillSwitchAllowed(std::vector<std::string> ips, BoolReply reply) {
    auto self = shared_from_this();
    queue_->async([self, ips = std::move(ips), reply = std::move(reply)]() mutable {
        for (const auto& ip : ips) {
            if (!AllowedAddress::parse(ip)) {
                HelperLog::write("[AOV Helper] Refused allowed addresses: an entry is not an IPv4 or IPv6 address");
                reply(false);
                return;
            }
        }
        if (!self->settings_->update([&ips](HelperSettings& s) { s.allowedIps = ips; })) {
            reply(false);
            return;
        }
        self->applyKillSwitchState(false, std::move(reply));
    });
}

void Helper::pauseKillSwitch(double interval, BoolReply reply) {
    auto self = shared_from_this();
    queue_->async([self, interval, reply = std::move(reply)]() mutable {
        if (!std::isfinite(interval) || interval < 0 || interval > self->options_.maximumPause) {
            HelperLog::write("[AOV Helper] Refused a pause of " + std::to_string(interval) + " seconds");
            reply(false);
            return;
        }
        auto at = now();
        if (!self->settings_->update([at, interval](HelperSettings& s) {
                s.killSwitchPauseCreated = at;
                s.killSwitchPauseInterval = interval;
            })) {
            reply(false);
            return;
        }
        self->applyKillSwitchState(false, std::move(reply));
    });
}

void Helper::unpauseKillSwitch(BoolReply reply) {
    auto self = shared_from_this();
    queue_->async([self, reply = std::move(reply)] {
        auto settings = self->settings_->settings();
        if (!settings.isKillSwitchEnabled || !self->pauseTimerStored_) {
            reply(false);
            return;
        }
        if (self->killSwitchPauseTimer_) self->killSwitchPauseTimer_->cancel();
        self->killSwitchPauseTimer_.reset();
        self->pauseTimerStored_ = false;
        if (!self->settings_->update([](HelperSettings& s) {
                s.killSwitchPauseCreated = epoch();
                s.killSwitchPauseInterval = 0;
            })) {
            reply(false);
            return;
        }
        bool result = self->firewall_->enable();
        self->answerPending(result);
        reply(result);
    });
}

void Helper::getKillSwitchStatus(std::function<void(nlohmann::json)> reply) {
    // The status is the stored settings (read under their own lock) and the clock, nothing
    // the queue guards: answered at once, never behind another connection's rules work.
    reply(killSwitchStatus().dictionary());
}

void Helper::getPredefinedConfigurationData(std::function<void(std::optional<std::string>)> reply) {
    auto self = shared_from_this();
    queue_->async([self, reply = std::move(reply)] {
        const auto& path = self->options_.predefinedConfiguration;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            HelperLog::write("[AOV Helper][FileManager] could not find file at path: " + path.string());
            reply(std::nullopt);
            return;
        }
        auto size = std::filesystem::file_size(path, ec);
        if (ec || size > self->options_.maximumConfigurationSize) {
            reply(std::nullopt);
            return;
        }
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in.good() && !in.eof()) {
            reply(std::nullopt);
            return;
        }
        reply(bytes.str());
    });
}

void Helper::interfaceNameChanged(std::string name) {
    auto self = shared_from_this();
    queue_->async([self, name = std::move(name)] {
        self->firewall_->setInterfaceName(name);
        auto links = self->options_.tunnelLinks ? self->options_.tunnelLinks() : std::vector<std::string>{};
        self->firewall_->setTunnelLinks(links);
        std::string tunnel = InterfaceNames::isTunnelInterfaceName(name) ? name : "";
        if (tunnel == self->tunnelInterface_ && links == self->tunnelLinks_) return;
        self->tunnelInterface_ = tunnel;
        self->tunnelLinks_ = std::move(links);
        auto settings = self->settings_->settings();
        // Only rules in force follow the tunnel at once; a pause picks the name up when it ends.
        if (settings.isKillSwitchEnabled && !self->pauseActive(settings)) self->firewall_->enable();
    });
}

} // namespace alwayson
