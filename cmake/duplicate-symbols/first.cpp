// The checker's own fixture: a class defined here ...
namespace fixture {
struct Twin {
    Twin();
    int value = 0;
};
Twin::Twin() : value(1) {}
} // namespace fixture
