/*
 * Runs one MQTT session over TLS on libmosquitto, with a network thread of its own. make()
 * prepares the handle, the TLS context and the callbacks; connect() starts the thread, which
 * drives the library until the session ends and then reports that end. What arrives from the
 * broker becomes an event, and the handlers are called from the event queue. The connection and
 * its thread share a Loop, whose atomic flags record why the session ended and so decide what is
 * reported. One object serves a single connect(); a further session needs a new object.
 */
#include "platform/mqtt/MqttConnection.h"

#include "platform/base/PlatformLog.h"
#include "platform/base/SignalStack.h"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform {

std::string describe(MqttState state) {
    switch (state) {
    case MqttState::disconnected: return "disconnected";
    case MqttState::connecting: return "connecting";
    case MqttState::connected: return "connected";
    }
    // Reached only by a value that is none of the enumerators, such as a cast integer.
    return "disconnected";
}

namespace {

// The library's global set-up must come before its other calls and run once, even when several
// threads make their first connection together.
void initialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The return code with which a SUBACK refuses one topic; the other codes are the granted QoS.
constexpr int grantedFailure = 0x80;

} // namespace

// What the network thread shares with the connection object. The thread keeps it alive
// until it has ended; the connection joins the thread before it goes.
struct MqttConnection::Loop {
    mosquitto* mosq = nullptr;
    SSL_CTX* sslContext = nullptr;
    std::thread thread;
    // Weak, because the connection owns the Loop: a strong pointer back would form a cycle, and
    // neither would be freed.
    std::weak_ptr<MqttConnection> owner;
    TrustHandler trust;

    std::mutex mutex;  // guards the pending tables and serialises calls into the library
    // Topics by message id, in the order they were sent. A SUBACK carries only the id and a list
    // of codes, so the names have to be kept here until it comes.
    std::map<int, std::vector<std::string>> pendingSubscriptions;
    std::map<int, std::vector<std::string>> pendingUnsubscriptions;

    std::atomic<bool> stop{false};
    // Set by disconnect(). It turns whatever ends the loop afterwards into an end without an
    // error.
    std::atomic<bool> asked{false};
    std::atomic<bool> gotConnack{false};
    std::atomic<bool> refused{false};
    std::atomic<bool> untrusted{false};
    // -1 until the library reports a disconnection; then 0 for a clean one or an error code above
    // 0.
    std::atomic<int> disconnectCode{-1};

    // The handle goes before the TLS context it was given. Both outlive the thread, which holds a
    // shared pointer to this object.
    ~Loop() {
        if (mosq) mosquitto_destroy(mosq);
        if (sslContext) SSL_CTX_free(sslContext);
    }

    void post(std::function<void(MqttConnection&)> event) {
        if (auto connection = owner.lock()) connection->post(std::move(event));
    }
};

namespace {

MqttConnection::Loop* loopOf(void* object) { return static_cast<MqttConnection::Loop*>(object); }

// The whole chain evaluation is replaced by the trust handler's verdict on the leaf.
int verifyCertificate(X509_STORE_CTX* store, void* argument) {
    auto* loop = static_cast<MqttConnection::Loop*>(argument);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    bool trusted = false;
    // Without a trust handler the verdict stays false, so every server is turned down. The handler
    // runs on the network thread in the middle of the handshake, not on the event queue.
    if (leaf && loop->trust) {
        unsigned char* der = nullptr;
        // With a null output pointer OpenSSL allocates the DER buffer itself, which is why it is
        // released with OPENSSL_free below.
        int length = i2d_X509(leaf, &der);
        if (length > 0 && der) {
            std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
            OPENSSL_free(der);
            // An exception must not unwind through OpenSSL's C frames, so a throwing handler
            // counts as a refusal.
            try {
                trusted = loop->trust(bytes);
            } catch (...) {
                trusted = false;
            }
        }
    }
    // The flag outlives the handshake and lets the thread name the certificate as the cause, where
    // the library reports only a general TLS error.
    if (!trusted) {
        loop->untrusted = true;
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    }
    return trusted ? 1 : 0;
}

} // namespace

MqttConnection::MqttConnection(Settings settings, QueuePtr queue, Handlers handlers)
    : settings_(std::move(settings)), queue_(std::move(queue)), handlers_(std::move(handlers)) {}

std::shared_ptr<MqttConnection> MqttConnection::make(Settings settings, std::optional<std::string> password,
                                                     TrustHandler trust, Handlers handlers, QueuePtr eventQueue) {
    initialiseLibrary();
    // The object must be held by a shared_ptr from the start, since the Loop's owner pointer and
    // post() both rely on weak references to it.
    std::shared_ptr<MqttConnection> connection(new MqttConnection(std::move(settings), std::move(eventQueue), std::move(handlers)));
    auto loop = std::make_shared<Loop>();
    loop->owner = connection;
    loop->trust = std::move(trust);
    const auto& s = connection->settings_;
    // The raw Loop pointer comes back as the object argument of each callback. It stays valid
    // because the Loop destroys the handle itself. If the handle can't be created, make() still
    // returns a connection, and connect() reports the failure.
    loop->mosq = mosquitto_new(s.clientID.c_str(), s.cleanSession, loop.get());
    if (loop->mosq) {
        mosquitto_int_option(loop->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // Tells the library that its functions are called from threads the program runs itself:
        // the loop on one, publish and subscribe from others.
        mosquitto_threaded_set(loop->mosq, true);
        if (s.username || password) {
            mosquitto_username_pw_set(loop->mosq, s.username ? s.username->c_str() : nullptr,
                                      password ? password->c_str() : nullptr);
        }
        // Our context alone: no CA store, no host-name check, the verdict is the trust handler's.
        loop->sslContext = SSL_CTX_new(TLS_client_method());
        if (loop->sslContext) {
            SSL_CTX_set_min_proto_version(loop->sslContext, TLS1_2_VERSION);
            // On the client side a failed verification ends the handshake only with
            // SSL_VERIFY_PEER; with SSL_VERIFY_NONE the handler's refusal would be ignored.
            SSL_CTX_set_verify(loop->sslContext, SSL_VERIFY_PEER, nullptr);
            SSL_CTX_set_cert_verify_callback(loop->sslContext, verifyCertificate, loop.get());
            mosquitto_int_option(loop->mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
            mosquitto_void_option(loop->mosq, MOSQ_OPT_SSL_CTX, loop->sslContext);
        }

        mosquitto_connect_callback_set(loop->mosq, [](mosquitto*, void* object, int code) {
            // The flags are set here on the network thread, because its loop reads them at once,
            // while the state changes in the queued event just before the handler hears of it.
            // Code 0 gives the connected state and then the acknowledgement; another code gives
            // the acknowledgement alone.
            auto* self = loopOf(object);
            self->gotConnack = true;
            if (code != 0) self->refused = true;
            self->post([code](MqttConnection& c) {
                if (code == 0) {
                    c.state_ = MqttState::connected;
                    if (c.handlers_.didChangeState) c.handlers_.didChangeState(MqttState::connected);
                }
                if (c.handlers_.didConnectAck) c.handlers_.didConnectAck(code);
            });
        });
        mosquitto_disconnect_callback_set(loop->mosq, [](mosquitto*, void* object, int code) {
            // The code is stored before stop, so a loop that ends because of stop already finds
            // it. No event is posted here: the thread reports the end.
            loopOf(object)->disconnectCode = code;
            loopOf(object)->stop = true;
        });
        mosquitto_subscribe_callback_set(loop->mosq, [](mosquitto*, void* object, int mid, int count, const int* granted) {
            auto* self = loopOf(object);
            std::vector<std::string> topics;
            {
                // Waits until subscribe() has stored the topics under this id, should the answer
                // arrive before that call is done. An unknown id is ignored.
                std::lock_guard lock(self->mutex);
                auto found = self->pendingSubscriptions.find(mid);
                if (found == self->pendingSubscriptions.end()) return;
                topics = std::move(found->second);
                self->pendingSubscriptions.erase(found);
            }
            std::map<std::string, int> accepted;
            for (int i = 0; i < count && i < static_cast<int>(topics.size()); ++i) {
                // Codes match topics by position. For topics a and b with codes 1 and 0x80, only a
                // is passed on, with QoS 1; if all are refused, the handler still gets an empty
                // map.
                if (granted[i] != grantedFailure) accepted[topics[static_cast<size_t>(i)]] = granted[i];
            }
            self->post([accepted](MqttConnection& c) {
                if (c.handlers_.didSubscribe) c.handlers_.didSubscribe(accepted);
            });
        });
        mosquitto_unsubscribe_callback_set(loop->mosq, [](mosquitto*, void* object, int mid) {
            auto* self = loopOf(object);
            std::vector<std::string> topics;
            {
                std::lock_guard lock(self->mutex);
                auto found = self->pendingUnsubscriptions.find(mid);
                if (found == self->pendingUnsubscriptions.end()) return;
                topics = std::move(found->second);
                self->pendingUnsubscriptions.erase(found);
            }
            self->post([topics](MqttConnection& c) {
                if (c.handlers_.didUnsubscribe) c.handlers_.didUnsubscribe(topics);
            });
        });
        mosquitto_message_callback_set(loop->mosq, [](mosquitto*, void* object, const mosquitto_message* message) {
            // Topic and payload are copied because the library frees the message after this
            // callback. The payload goes by its length, so zero bytes survive, and a message
            // without one gives an empty string.
            std::string topic = message->topic ? message->topic : "";
            std::string payload;
            if (message->payload && message->payloadlen > 0)
                payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
            loopOf(object)->post([topic = std::move(topic), payload = std::move(payload)](MqttConnection& c) {
                if (c.handlers_.didReceiveMessage) c.handlers_.didReceiveMessage(topic, payload);
            });
        });
        // Keep-alive traffic is only visible in the library's debug lines.
        mosquitto_log_callback_set(loop->mosq, [](mosquitto*, void* object, int level, const char* line) {
            if (level != MOSQ_LOG_DEBUG || !line) return;
            if (std::strstr(line, "sending PINGREQ")) {
                loopOf(object)->post([](MqttConnection& c) {
                    if (c.handlers_.didPing) c.handlers_.didPing();
                });
            } else if (std::strstr(line, "received PINGRESP")) {
                loopOf(object)->post([](MqttConnection& c) {
                    if (c.handlers_.didReceivePong) c.handlers_.didReceivePong();
                });
            }
        });
    }
    if (password) {
        // Overwrite our copy before it is freed; libmosquitto holds its own.
        std::fill(password->begin(), password->end(), '\0');
    }
    connection->loop_ = std::move(loop);
    return connection;
}

MqttConnection::~MqttConnection() {
    if (!loop_) return;
    // Stops the thread without a report: the owner pointer has expired by now, so events still
    // queued or posted later are dropped.
    loop_->stop = true;
    if (loop_->thread.joinable()) {
        // The network thread holds a strong reference for a moment while it posts an event. If
        // that is the last one, this destructor runs on the network thread, which can't join
        // itself. Detaching is enough there, since the thread keeps its own hold on the Loop.
        if (loop_->thread.get_id() == std::this_thread::get_id()) {
            loop_->thread.detach();
        } else {
            loop_->thread.join();
        }
    }
}

void MqttConnection::post(std::function<void(MqttConnection&)> event) {
    // The queued event holds the connection weakly, so it neither prolongs its life nor runs after
    // its end.
    std::weak_ptr<MqttConnection> weak = weak_from_this();
    queue_->async([weak, event = std::move(event)] {
        if (auto strong = weak.lock()) event(*strong);
    });
}

bool MqttConnection::connect() {
    // started_ is not reset when the session ends, so a second call returns false and reports
    // nothing.
    if (started_) return false;
    started_ = true;
    state_ = MqttState::connecting;
    post([](MqttConnection& c) {
        if (c.handlers_.didChangeState) c.handlers_.didChangeState(MqttState::connecting);
    });
    auto loop = loop_;
    // Ends the session for the handlers: first the state, then didDisconnect with the error, or
    // with none after a requested end. A refused CONNACK skips didDisconnect, because
    // didConnectAck has already delivered its code. Each way out of the thread calls this once.
    auto reportEnd = [](const std::shared_ptr<Loop>& ended, std::optional<std::string> error) {
        ended->post([error = std::move(error), refused = ended->refused.load()](MqttConnection& c) {
            c.state_ = MqttState::disconnected;
            if (c.handlers_.didChangeState) c.handlers_.didChangeState(MqttState::disconnected);
            if (refused) return;
            if (c.handlers_.didDisconnect) c.handlers_.didDisconnect(error);
        });
    };
    // This failure shows twice: as the false result and as a queued disconnection with an error.
    if (!loop->mosq || !loop->sslContext) {
        reportEnd(loop, std::string("Could not create the connection"));
        return false;
    }
    // Copied for the thread, which uses only the Loop and its own values and never the connection
    // object directly.
    const Settings settings = settings_;
    loop->thread = platform::SignalStack::thread([loop, settings, reportEnd] {
        int rc = mosquitto_connect_async(loop->mosq, settings.host.c_str(), settings.port, settings.keepAliveSeconds);
        if (rc != MOSQ_ERR_SUCCESS) {
            std::string text = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc);
            reportEnd(loop, "Connection failed: " + text);
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + settings.connectTimeLimit;
        bool timedOut = false;
        int socketError = 0;
        while (!loop->stop) {
            // Called without the mutex, because the subscribe and unsubscribe callbacks run inside
            // this call and lock it themselves. Each pass waits at most 100 ms for traffic, which
            // bounds how late stop and the deadline are noticed.
            rc = mosquitto_loop(loop->mosq, 100, 1);
            if (rc != MOSQ_ERR_SUCCESS) break;
            // The socket check and the time limit cover only the phase up to the CONNACK; an
            // established session has no deadline.
            if (!loop->gotConnack) {
                // libmosquitto takes a failed TCP connect under TLS for "try again": ask the socket.
                // A socket that polls writable yet has no peer never connected.
                int fd = mosquitto_socket(loop->mosq);
                pollfd polled{fd, POLLOUT, 0};
                if (fd >= 0 && ::poll(&polled, 1, 0) == 1 && (polled.revents & (POLLOUT | POLLERR | POLLHUP))) {
                    sockaddr_storage peer{};
                    socklen_t peerLength = sizeof peer;
                    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 && errno == ENOTCONN) {
                        socklen_t length = sizeof socketError;
                        // socketError must not stay 0 here, because a nonzero value is what
                        // selects this cause for the error text below.
                        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0 || socketError == 0)
                            socketError = ECONNREFUSED;
                        break;
                    }
                }
                if (std::chrono::steady_clock::now() > deadline) {
                    timedOut = true;
                    break;
                }
            }
        }
        // Tested before any error, since closing on request may itself make the loop fail. The
        // flush takes at most five passes of up to 50 ms, about 250 ms, and ends sooner once the
        // disconnection is reported or nothing is left to write.
        if (loop->asked) {
            // Let a DISCONNECT that is still queued go out before the socket closes.
            for (int i = 0; i < 5 && loop->disconnectCode < 0 && mosquitto_want_write(loop->mosq); ++i)
                mosquitto_loop(loop->mosq, 50, 1);
            reportEnd(loop, std::nullopt);
            return;
        }
        std::string error;
        // The specific causes come before the library's general code, which would otherwise hide
        // them.
        if (timedOut) {
            error = "The connection timed out";
        } else if (socketError != 0) {
            error = std::strerror(socketError);
        } else if (loop->untrusted) {
            error = "The server's certificate was not trusted";
        } else if (loop->disconnectCode > 0) {
            error = mosquitto_strerror(loop->disconnectCode.load());
        } else if (rc != MOSQ_ERR_SUCCESS) {
            error = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc);
        } else {
            error = "The connection was closed";
        }
        // Marks an end before the CONNACK: an untrusted certificate reads "Connection failed: The
        // server's certificate was not trusted". A timeout keeps its plain text.
        if (!loop->gotConnack && !timedOut) error = "Connection failed: " + error;
        reportEnd(loop, error);
    });
    return true;
}

void MqttConnection::disconnect() {
    if (!loop_ || !loop_->mosq) return;
    // asked comes first: the thread may leave its loop as soon as the library disconnects, and
    // would otherwise report an error. stop comes last, after the DISCONNECT has been handed over.
    loop_->asked = true;
    {
        std::lock_guard lock(loop_->mutex);
        mosquitto_disconnect(loop_->mosq);
    }
    loop_->stop = true;
}

bool MqttConnection::subscribe(const std::vector<std::pair<std::string, int>>& topics) {
    if (!loop_ || !loop_->mosq || topics.empty()) return false;
    std::map<int, std::vector<std::string>> byQos;
    // One SUBSCRIBE call takes a single QoS for all its topics, so they are grouped. {a,1}, {b,1},
    // {c,0} becomes one packet for c and one for a and b, and didSubscribe is called once for each
    // answer.
    for (const auto& [topic, qos] : topics) byQos[qos].push_back(topic);
    bool sent = true;
    for (auto& [qos, names] : byQos) {
        std::vector<char*> pointers;
        for (auto& name : names) pointers.push_back(name.data());
        // Held from sending until the id is stored, so that the callback can't look for the id too
        // early.
        std::lock_guard lock(loop_->mutex);
        int mid = 0;
        int rc = mosquitto_subscribe_multiple(loop_->mosq, &mid, static_cast<int>(pointers.size()), pointers.data(), qos, 0, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            // The remaining groups are still sent, so false means that at least one group failed,
            // not that none went out.
            sent = false;
            continue;
        }
        loop_->pendingSubscriptions[mid] = names;
    }
    return sent;
}

bool MqttConnection::unsubscribe(const std::vector<std::string>& topics) {
    if (!loop_ || !loop_->mosq || topics.empty()) return false;
    // The library wants writable char pointers, so they point into a copy that lives until the
    // call returns.
    std::vector<std::string> names = topics;
    std::vector<char*> pointers;
    for (auto& name : names) pointers.push_back(name.data());
    // As in subscribe(), the lock spans the call and the table entry, so the answer always finds
    // its topics.
    std::lock_guard lock(loop_->mutex);
    int mid = 0;
    if (mosquitto_unsubscribe_multiple(loop_->mosq, &mid, static_cast<int>(pointers.size()), pointers.data(), nullptr) !=
        MOSQ_ERR_SUCCESS)
        return false;
    loop_->pendingUnsubscriptions[mid] = topics;
    return true;
}

bool MqttConnection::publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
    if (!loop_ || !loop_->mosq) return false;
    std::lock_guard lock(loop_->mutex);
    // True means that the library accepted the message, not that the broker has it; no message id
    // is kept and no delivery is reported. The payload is passed with its size and may contain
    // zero bytes.
    return mosquitto_publish(loop_->mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                             retain) == MOSQ_ERR_SUCCESS;
}

} // namespace platform
