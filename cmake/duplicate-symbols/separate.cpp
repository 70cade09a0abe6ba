// The same short name kept to its own file: no clash with first.cpp.
namespace fixture {
namespace {
struct Twin {
    Twin();
    long other = 0;
};
Twin::Twin() : other(2) {}
} // namespace
int separateTwin() { return static_cast<int>(Twin().other); }
} // namespace fixture
