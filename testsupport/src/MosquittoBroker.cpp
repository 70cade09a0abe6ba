/*
 * Runs a real mosquitto process for tests, with TLS and password login on a loopback port, and
 * offers a client to talk to it. Starting writes the password file and configuration into a
 * private folder, forks the broker and probes the port until it answers; stopping ends and reaps
 * the process. The client lets libmosquitto run its own network thread, whose callbacks fill a
 * shared State under a mutex. Calls such as subscribe and publish send first and then wait on that
 * State for the matching acknowledgement, so the broker must be up before a client is made.
 */
#include "testsupport/MosquittoBroker.h"

#include "testsupport/Command.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// Binding to port 0 makes the kernel pick a port, and getsockname reads the choice back. The
// socket is closed again so that the broker can bind the number.
int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// A completed TCP connect is enough to show that something listens; no TLS handshake or login is
// tried.
bool portAnswers(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened inserts nothing here, so the result is an empty string.
    text << in.rdbuf();
    return text.str();
}

} // namespace

MosquittoBroker::MosquittoBroker() : MosquittoBroker(Options{}) {}

MosquittoBroker::MosquittoBroker(Options options) : options_(std::move(options)) {
    if (!options_.certificates) options_.certificates = std::make_shared<TestCertificates>();
    static std::atomic<int> counter{0};
    // The process id separates test processes and the counter separates brokers within one, for
    // example 4211-1 and 4211-2.
    folder_ = std::filesystem::temp_directory_path() /
              ("velmora-mosquitto-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    // An earlier process with the same id may have left its folder behind.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    start();
}

MosquittoBroker::~MosquittoBroker() {
    stop();
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void MosquittoBroker::start() {
    const auto passwords = folder_ / "passwords";
    std::filesystem::remove(passwords);
    Command::check({"/usr/bin/mosquitto_passwd", "-c", "-b", passwords.string(), options_.username, options_.password});
    std::filesystem::permissions(passwords, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const passwd* me = ::getpwuid(::geteuid());
    // Without a fixed port each start picks a new one, so port_ may change across a restart.
    port_ = options_.port ? options_.port : freeLoopbackPort();
    const auto config = folder_ / "mosquitto.conf";
    {
        // The enclosing block closes the stream, so the whole configuration is on disk before the
        // broker reads it.
        std::ofstream out(config);
        // Run as ourselves: the broker must read the private folder's files.
        if (me) out << "user " << me->pw_name << "\n";
        // The certificate lines follow the listener line because they belong to that listener and
        // make it speak TLS. Logging to stderr ends up in the log file through the child's
        // redirection.
        out << "per_listener_settings false\n"
            << "allow_anonymous false\n"
            << "password_file " << passwords.string() << "\n"
            << "persistence false\n"
            << "log_dest stderr\n"
            << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
            << "listener " << port_ << " 127.0.0.1\n"
            << "certfile " << options_.certificates->serverCertificate().string() << "\n"
            << "keyfile " << options_.certificates->serverKey().string() << "\n";
    }
    const auto logFile = folder_ / "mosquitto.log";
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    // Only plain system calls happen here, since another thread may have held a lock, such as the
    // allocator's, at the fork. execl returns only on failure; _exit then leaves without running
    // the parent's exit handlers or flushing its copied buffers.
    if (child == 0) {
        // Appending keeps the output of earlier starts, so log() covers them too.
        int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_ = child;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (portAnswers(port_)) return;
        int status = 0;
        // Notices a broker that died early instead of probing for the full ten seconds. This call
        // has reaped the child, so pid_ is reset to keep stop() from signalling a number the
        // system may reuse.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("mosquitto ended at start: " + readFile(logFile));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // When start() throws inside the constructor, the destructor does not run, so the child has to
    // be ended here.
    stop();
    throw std::runtime_error("mosquitto did not come up: " + readFile(logFile));
}

void MosquittoBroker::stop() {
    // Does nothing when no broker runs, so the destructor can follow an explicit stop().
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Zero means the child is still running. After five seconds SIGKILL follows, and the blocking
    // waitpid reaps the child so that no zombie remains.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

std::string MosquittoBroker::log() const { return readFile(folder_ / "mosquitto.log"); }

void MosquittoBroker::writeServerCertificateDER(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << options_.certificates->serverCertificateDER();
}

// Written by the network thread and read by the test's threads. The lists only grow, so an
// acknowledgement that arrives before anyone waits for it is still found.
struct MosquittoBroker::Client::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Message> messages;
    bool connected = false;
    // Message ids the broker has acknowledged, as reported by the subscribe callback.
    std::vector<int> subscribed;
    std::vector<int> published;
};

MosquittoBroker::Client::Client(const MosquittoBroker& broker, const std::string& clientID)
    : state_(std::make_shared<State>()) {
    mosquitto_lib_init();
    // The State pointer comes back as the object argument of each callback. The true asks for a
    // clean session, so the broker carries nothing over from an earlier client with the same id.
    mosq_ = mosquitto_new(clientID.c_str(), true, state_.get());
    if (!mosq_) throw std::runtime_error("mosquitto_new failed");
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_username_pw_set(mosq_, broker.options().username.c_str(), broker.options().password.c_str());
    mosquitto_tls_set(mosq_, broker.certificates()->caCertificate().c_str(), nullptr, nullptr, nullptr, nullptr);
    // Callbacks are set before the network thread starts, so the reply to the connect cannot slip
    // past them.
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* object, int code) {
        auto* state = static_cast<State*>(object);
        std::lock_guard lock(state->mutex);
        // Any code but 0 is a refusal; connected then stays false and the constructor gives up
        // after its five seconds.
        state->connected = code == 0;
        state->changed.notify_all();
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* object, int mid, int, const int*) {
        auto* state = static_cast<State*>(object);
        std::lock_guard lock(state->mutex);
        state->subscribed.push_back(mid);
        state->changed.notify_all();
    });
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* object, int mid) {
        auto* state = static_cast<State*>(object);
        std::lock_guard lock(state->mutex);
        state->published.push_back(mid);
        state->changed.notify_all();
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* object, const mosquitto_message* message) {
        auto* state = static_cast<State*>(object);
        // libmosquitto frees the message after the callback returns, so topic and payload are
        // copied. An empty message has a null payload and leaves the string empty.
        Message copy;
        copy.topic = message->topic ? message->topic : "";
        if (message->payload) copy.payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
        copy.qos = message->qos;
        copy.retain = message->retain;
        std::lock_guard lock(state->mutex);
        state->messages.push_back(std::move(copy));
        state->changed.notify_all();
    });
    // TLS checks the server certificate against the host name given here. On failure the handle is
    // destroyed by hand, since the destructor does not run for a constructor that throws.
    if (mosquitto_connect(mosq_, "localhost", broker.port(), 60) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(mosq_);
        throw std::runtime_error("test client could not connect");
    }
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return state_->connected; })) {
        // Stopping the loop joins the network thread, which may be waiting for this mutex in a
        // callback; holding it here would deadlock.
        lock.unlock();
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
        throw std::runtime_error("test client got no CONNACK");
    }
}

// The thread must have ended before the handle is destroyed. state_ is released only after this
// body, so callbacks never see a dead State.
MosquittoBroker::Client::~Client() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
}

bool MosquittoBroker::Client::subscribe(const std::string& topic, std::chrono::milliseconds limit) {
    int mid = 0;
    if (mosquitto_subscribe(mosq_, &mid, topic.c_str(), 1) != MOSQ_ERR_SUCCESS) return false;
    std::unique_lock lock(state_->mutex);
    // Searches for this call's own id, so acknowledgements of other subscriptions do not satisfy
    // the wait.
    return state_->changed.wait_for(lock, limit, [&] {
        return std::find(state_->subscribed.begin(), state_->subscribed.end(), mid) != state_->subscribed.end();
    });
}

bool MosquittoBroker::Client::publish(const std::string& topic, const std::string& payload, int qos,
                                      std::chrono::milliseconds limit) {
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, false) !=
        MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock lock(state_->mutex);
    // What the id proves depends on qos: at 0 the message was sent, at 1 and 2 the broker
    // completed the acknowledgement.
    return state_->changed.wait_for(lock, limit, [&] {
        return std::find(state_->published.begin(), state_->published.end(), mid) != state_->published.end();
    });
}

std::vector<MosquittoBroker::Client::Message> MosquittoBroker::Client::messages() const {
    std::lock_guard lock(state_->mutex);
    return state_->messages;
}

// Counts messages since the client was made, not since this call.
bool MosquittoBroker::Client::waitForMessages(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->messages.size() >= count; });
}

} // namespace testsupport
