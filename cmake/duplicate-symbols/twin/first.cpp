// ... and another class of the same qualified name in a file of the same name in another
// folder of the same library (the archive then holds two members called first.cpp.o).
namespace fixture {
struct Twin {
    Twin();
    long other = 0;
};
Twin::Twin() : other(2) {}
} // namespace fixture
