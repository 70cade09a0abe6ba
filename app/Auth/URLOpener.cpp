/*
 * Checks the address, runs the handler program on a background queue and turns its exit status
 * into the answer.
 */
#include "Auth/URLOpener.h"

#include "Core/Logger/FileRevealer.h"

#include "platform/concurrency/DispatchQueue.h"

#include <algorithm>
#include <cctype>

namespace velmora {

XdgURLOpener::XdgURLOpener(Runner runner) : runner_(runner ? std::move(runner) : Runner(FileRevealer::runProgram)) {}

bool XdgURLOpener::isWebAddress(const std::string& url) {
    auto lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    bool web = lower.rfind("https://", 0) == 0 || lower.rfind("http://", 0) == 0;
    bool clean = std::none_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x21 || c == 0x7F; });
    return web && clean;
}

void XdgURLOpener::open(const std::string& url, std::function<void(bool opened)> completion) {
    if (!isWebAddress(url)) {
        // A refusal is queued too, so the completion does not run before this call has moved on.
        platform::DispatchQueue::main()->async([completion] { if (completion) completion(false); });
        return;
    }
    // The task holds its own copy, so it can outlive this object.
    auto runner = runner_;
    platform::DispatchQueue::global()->async([runner, url, completion] {
        bool opened = runner({"xdg-open", url}) == 0;
        platform::DispatchQueue::main()->async([completion, opened] { if (completion) completion(opened); });
    });
}

} // namespace velmora
