// Replays a fuzz target without libFuzzer: every file of the corpus folder given as the
// first argument, then a bounded, seeded stream of inputs mutated from them (and from
// nothing), so the sanitizer build of the tests exercises every parser of outside input.
// The target runs with a temporary folder of its own (TMPDIR), removed once the target's exit
// handlers have run, so a replay never leaves anything in the system's temporary folder;
// whatever the target itself left behind is named on the standard error and fails the replay.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::filesystem::path privateTemporaryFolder;

// Registered before the target runs, so it runs after every exit handler and static
// destructor of the target's.
void removeTemporaryFolder() {
    std::error_code ec;
    bool clean = true;
    for (const auto& entry : std::filesystem::directory_iterator(privateTemporaryFolder, ec)) {
        std::fprintf(stderr, "left behind in the temporary folder: %s\n", entry.path().filename().c_str());
        clean = false;
    }
    std::filesystem::remove_all(privateTemporaryFolder, ec);
    if (!clean) {
        std::fflush(stderr);
        std::_Exit(1);
    }
}

void useOwnTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-fuzz-replay-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    privateTemporaryFolder = pattern;
    ::setenv("TMPDIR", pattern.c_str(), 1);
    std::atexit(removeTemporaryFolder);
}

} // namespace

int main(int argc, char** argv) {
    useOwnTemporaryFolder();
    std::vector<std::vector<uint8_t>> corpus;
    if (argc > 1 && std::filesystem::is_directory(argv[1])) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    corpus.emplace_back();
    for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());

    std::mt19937 rng(20261214);
    const int iterations = 3000;
    for (int i = 0; i < iterations; ++i) {
        auto input = corpus[rng() % corpus.size()];
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 4) {
            case 0: if (!input.empty()) input[rng() % input.size()] = static_cast<uint8_t>(rng()); break;
            case 1: input.insert(input.begin() + (input.empty() ? 0 : rng() % input.size()), static_cast<uint8_t>(rng())); break;
            case 2: if (!input.empty()) input.erase(input.begin() + rng() % input.size()); break;
            default: if (!input.empty()) input.resize(rng() % input.size()); break;
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("replayed %zu corpus inputs and %d mutations\n", corpus.size(), iterations);
    return 0;
}
