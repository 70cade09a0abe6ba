#pragma once

#include <functional>
#include <string>

namespace velmora {

// Opens an address with the desktop's handler for it (the default browser for web
// addresses). The completion runs once, on the main queue, with whether it was opened.
class URLOpener {
public:
    virtual ~URLOpener() = default;
    virtual void open(const std::string& url, std::function<void(bool opened)> completion) = 0;
};

// The desktop's default handler through xdg-open, started from an argument vector (never
// a shell). Only http and https addresses are handed over: an address from the network
// must not open local files or other programs' schemes.
class XdgURLOpener : public URLOpener {
public:
    using Runner = std::function<int(const std::vector<std::string>&)>;
    explicit XdgURLOpener(Runner runner = {});
    void open(const std::string& url, std::function<void(bool opened)> completion) override;

    static bool isWebAddress(const std::string& url);

private:
    Runner runner_;
};

} // namespace velmora
