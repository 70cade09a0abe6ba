#include "Core/SystemDeviceFactsProvider.h"

#include "Core/DeviceHelper.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora {
namespace {

struct FixedMetrics : WindowMetricsProvider {
    std::optional<PixelSize> mainScreenSize() const override { return PixelSize{1512, 982}; }
    std::optional<PixelSize> mainWindowSize() const override { return std::nullopt; }
};

TEST(SystemDeviceFactsProviderTest, SizesComeFromTheUserInterfaceWhenHandedIn) {
    EXPECT_FALSE(SystemDeviceFactsProvider().mainScreenSize());
    EXPECT_FALSE(SystemDeviceFactsProvider().mainWindowSize());
    SystemDeviceFactsProvider facts(std::make_shared<FixedMetrics>());
    EXPECT_EQ(facts.mainScreenSize(), (PixelSize{1512, 982}));
    EXPECT_FALSE(facts.mainWindowSize());

    // A provider made before the program installed its metrics reads them once installed.
    SystemDeviceFactsProvider early;
    struct WindowOpen : WindowMetricsProvider {
        std::optional<PixelSize> mainScreenSize() const override { return PixelSize{2560, 1440}; }
        std::optional<PixelSize> mainWindowSize() const override { return PixelSize{360, 520}; }
    };
    WindowMetricsProvider::install(std::make_shared<WindowOpen>());
    EXPECT_EQ(early.mainScreenSize(), (PixelSize{2560, 1440}));
    EXPECT_EQ(early.mainWindowSize(), (PixelSize{360, 520}));
    EXPECT_EQ(facts.mainScreenSize(), (PixelSize{1512, 982})) << "the metrics handed in come first";
    WindowMetricsProvider::install(nullptr);
    EXPECT_FALSE(early.mainScreenSize());
}

TEST(SystemDeviceFactsProviderTest, DeviceIdentifierFallsBackToTheStoredOne) {
    testsupport::TempHome home;
    const auto root = home.path() / "root";
    SystemDeviceFactsProvider withoutSerial(nullptr, root);
    const auto stored = withoutSerial.deviceIdentifier();
    EXPECT_EQ(stored, DeviceHelper::deviceIdentifier());
    std::filesystem::create_directories(root / "sys/class/dmi/id");
    std::ofstream(root / "sys/class/dmi/id/product_serial") << "PF2ABCDE\n";
    EXPECT_EQ(SystemDeviceFactsProvider(nullptr, root).deviceIdentifier(), "PF2ABCDE");
}

} // namespace
} // namespace velmora
