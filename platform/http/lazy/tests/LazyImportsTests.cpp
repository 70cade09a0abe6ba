// The lazily opened libraries, called through the program's own entry points: nothing is loaded
// before the first call, and each kind of argument reaches the library as it was given (libcurl's
// option setters read theirs by the option's number range).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Looks for a mapped file whose name starts with soname. The leading slash pins the start of the
// name and the end is left open, so "libcurl.so" also finds "/usr/lib/libcurl.so.4".
bool loaded(const std::string& soname) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/" + soname) != std::string::npos) return true;
    }
    return false;
}

// One HTTP exchange on loopback: keeps the request it read and answers with `body`.
class OneShotHttpServer {
public:
    // The address leaves the port at 0, so the kernel picks a free one and getsockname reads it
    // back. Listening begins before the thread starts, so a client that connects early waits in
    // the backlog instead of being refused.
    explicit OneShotHttpServer(std::string body) : body_(std::move(body)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("loopback listener");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotHttpServer() {
        ::shutdown(listener_, SHUT_RDWR);
        // The shutdown before this wakes an accept that is still waiting, and the join comes
        // before the close so that serve() cannot use a descriptor number that has been given
        // away.
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/echo"; }
    // Read it after the transfer has ended; serve() appends nothing once it starts its reply.
    const std::string& request() const { return request_; }

private:
    void serve() {
        // Five seconds for the accept and for each read, so that a client that never comes or
        // stalls cannot hang the test.
        timeval limit{5, 0};
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::array<char, 4096> buffer{};
        for (;;) {
            // The whole text is searched again after each read, because the blank line or the body
            // may arrive split over several reads.
            auto headerEnd = request_.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                auto field = request_.find("Content-Length: ");
                // 16 is the length of "Content-Length: ", so the number starts right after it.
                // With a value of 12, the request is complete 4 + 12 bytes past headerEnd; without
                // the field, the blank line ends it.
                std::size_t expected = field == std::string::npos ? 0 : std::stoul(request_.substr(field + 16));
                if (request_.size() >= headerEnd + 4 + expected) break;
            }
            ssize_t count = ::read(client, buffer.data(), buffer.size());
            // End of stream, an error or the timeout ends the reading, and the reply is still sent
            // for whatever arrived.
            if (count <= 0) break;
            request_.append(buffer.data(), static_cast<std::size_t>(count));
        }
        std::string reply = "HTTP/1.1 201 Created\r\nContent-Length: " + std::to_string(body_.size()) +
                            "\r\nConnection: close\r\n\r\n" + body_;
        [[maybe_unused]] auto written = ::write(client, reply.data(), reply.size());
        ::close(client);
    }

    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::string request_;
    std::thread thread_;
};

// libcurl takes any other return value than the number of bytes offered as a write error and
// aborts the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// CTest runs each test in a process of its own; run by hand, this one comes first.
TEST(LazyImports, NothingIsLoadedBeforeTheFirstCall) {
    // libcrypto has no accessor of its own but would come in with libssl, so it is checked as
    // well.
    for (const char* soname : {"libcurl.so", "libssl.so", "libcrypto.so", "libmosquitto.so"}) {
        EXPECT_FALSE(loaded(soname)) << soname << " was loaded at start";
    }
}

TEST(LazyImports, CurlTransferTakesEveryKindOfOptionArgument) {
    OneShotHttpServer server("answer");
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    EXPECT_TRUE(loaded("libcurl.so"));
    const std::string body = "twelve bytes and more";
    std::string received;
    const std::string url = server.url();
    // A pointer, longs, a curl_off_t (whose number range is its own) and a function pointer.
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), CURLE_OK);
    // The L suffix matters: the argument passes through an ellipsis, which converts nothing, and
    // forwardOption reads a long for this number range.
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
    // libcurl keeps this pointer without copying the bytes, so body has to live until
    // curl_easy_perform returns. The URL, by contrast, is copied.
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data()), CURLE_OK);
    // Twelve of the body's bytes only: a size read as anything but a curl_off_t would be wrong.
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(12)), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received), CURLE_OK);
    ASSERT_EQ(curl_easy_perform(easy), CURLE_OK);

    long status = 0;
    curl_off_t length = -1;
    // The getter writes through the pointer, so status must be a long here and length a curl_off_t
    // below.
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length), CURLE_OK);
    EXPECT_EQ(status, 201);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(received, "answer");
    EXPECT_NE(server.request().find("Content-Length: 12\r\n"), std::string::npos) << server.request();
    // The body is 21 characters long, so a request that ends in these 12 shows that the size
    // option was honoured.
    EXPECT_EQ(server.request().substr(server.request().size() - 12), "twelve bytes");
    curl_easy_cleanup(easy);

    CURLM* multi = curl_multi_init();
    // One option from the long range and one from the pointer range take both paths through the
    // multi setter.
    EXPECT_EQ(curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 4L), CURLM_OK);
    EXPECT_EQ(curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, &received), CURLM_OK);
    // An option libcurl does not know is refused as such, not read as another.
    EXPECT_EQ(curl_multi_setopt(multi, static_cast<CURLMoption>(CURLOPTTYPE_OBJECTPOINT + 9999), nullptr),
              CURLM_UNKNOWN_OPTION);
    curl_multi_cleanup(multi);
}

TEST(LazyImports, CryptoFunctionsAreFoundThroughTheTlsLibrary) {
    // HMAC-SHA-256, RFC 4231 test case 2.
    const std::string key = "Jefe";
    const std::string data = "what do ya want for nothing?";
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                   reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(), &size),
              nullptr);
    // The first four bytes of the published digest; the size check covers its length.
    std::array<unsigned char, 4> start{0x5b, 0xdc, 0xc1, 0x46};
    ASSERT_EQ(size, 32u);
    EXPECT_EQ(std::memcmp(digest.data(), start.data(), start.size()), 0);
    // Only libssl is opened by name, so finding libcrypto mapped shows that it came in as a
    // dependency.
    EXPECT_TRUE(loaded("libcrypto.so"));
}

TEST(LazyImports, MosquittoOpensOnItsFirstCall) {
    EXPECT_EQ(mosquitto_lib_init(), MOSQ_ERR_SUCCESS);
    EXPECT_TRUE(loaded("libmosquitto.so"));
    mosquitto* client = mosquitto_new("lazy-imports-test", true, nullptr);
    ASSERT_NE(client, nullptr);
    // None of these calls needs a broker: the option and the error text are handled locally.
    EXPECT_EQ(mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311), MOSQ_ERR_SUCCESS);
    EXPECT_STREQ(mosquitto_strerror(MOSQ_ERR_NO_CONN), "The client is not currently connected.");
    mosquitto_destroy(client);
}

} // namespace
