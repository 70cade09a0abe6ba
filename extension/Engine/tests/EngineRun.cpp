/*
 * Starts the engine program in the lab's client namespace and talks to it over two pipes, one for
 * its input and one for its output. Output collects in buffer_ and is cut into lines, which
 * nextLine() hands out and also records. waitFor() and wait() both read through it, so lines
 * passed over while waiting are no longer returned but remain in lines(). A pid_ of -1 means there
 * is no child left to signal or reap.
 */
#include "EngineRun.h"

#include "FerrowaveEngine/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

extern char** environ;

namespace ferrowave::engine::testing {

EngineRun::EngineRun(const TunnelLab& lab, const nlohmann::json& providerValues, std::vector<std::string> options,
                     bool printDns) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold its
    // own input open and never see it end. The dup2 actions below yield descriptors 0 and 1
    // without that flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    // "ip netns exec" replaces itself with the program it runs, so pid_ is the engine's and
    // signals reach it directly.
    std::vector<std::string> words = {"ip", "netns", "exec", lab.clientNamespace(), FERROWAVE_ENGINE_RUN};
    if (printDns) words.push_back("--print-dns");
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // argv points into these strings, so `words` must not change until the spawn is done.
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const auto ip = TunnelLab::ipProgram();
    const int spawned = ::posix_spawn(&pid_, ip.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start ferrowave-engine-run");
    }
    // The provider values, key included, travel on standard input only.
    if (!providerValues.is_null()) {
        send(providerValues.dump());
    }
}

EngineRun::~EngineRun() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // wait() also returns -1 for a child that died of a signal, but has then reset pid_.
        // Without the second test, kill(-1, SIGKILL) would hit every process the user may signal.
        if (wait(std::chrono::seconds(10)) == -1 && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (input_ >= 0) {
        ::close(input_);
    }
    if (output_ >= 0) {
        ::close(output_);
    }
}

std::optional<std::string> EngineRun::nextLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Looked for before the time is checked, so a line already buffered is returned even with
        // a time limit of zero.
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            auto line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            lines_.push_back(line);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || output_ < 0) {
            return std::nullopt;
        }
        pollfd fd{output_, POLLIN, 0};
        // Time-out or interruption: the next round works out the time left and decides.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[1024];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n <= 0) {
            ::close(output_);
            // End of output. Text without a final newline stays in buffer_ and is not returned as
            // a line.
            output_ = -1;
            continue;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

std::optional<std::string> EngineRun::waitFor(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // One deadline covers all the lines. Clamped to zero, the call still drains what is
        // buffered.
        auto line = nextLine(std::max(left, std::chrono::milliseconds(0)));
        if (!line) {
            return std::nullopt;
        }
        if (line->rfind(prefix, 0) == 0) {
            return line;
        }
    }
}

void EngineRun::send(const std::string& line) {
    const auto text = line + "\n";
    // A pipe may take only part of the text, so the rest is offered again from the offset.
    for (size_t offset = 0; offset < text.size();) {
        const ssize_t n = ::write(input_, text.data() + offset, text.size() - offset);
        if (n <= 0) {
            return;
        }
        offset += static_cast<size_t>(n);
    }
}

int EngineRun::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the number may go to another process, so it is forgotten.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Keep reading so that a chatty child never blocks on a full pipe.
        nextLine(std::chrono::milliseconds(5));
    }
    // Still running: pid_ is kept, so the caller can wait again.
    return -1;
}

} // namespace ferrowave::engine::testing
