/*
 * Checks the search for USB printers against a temporary folder filled with empty files in place
 * of device nodes. The tests cover the numeric order, the fallback to the previous device, and the
 * difference between a missing folder and one that cannot be listed.
 */
#include "devices/usb_printers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace nobrel::devices {
namespace {

namespace fs = std::filesystem;

class UsbPrinters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time apart; the removal below
        // clears what an earlier process with the same id may have left.
        folder = fs::temp_directory_path() / ("usb-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    void attach(const char* name) { std::ofstream(folder / name).put('\0'); }

    fs::path folder;
};

TEST_F(UsbPrinters, DetectionTakesTheLastPrinterInKernelOrder)
{
    // Attached out of order and beside a device that is no printer: sorting by text would put lp10
    // before lp2 and make lp2 the last.
    for (const char* name : {"lp0", "lp10", "lp2", "hiddev0"}) attach(name);
    auto paths = usb_printer_paths(folder);
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, (std::vector<std::string>{(folder / "lp0").string(), (folder / "lp2").string(),
                                                 (folder / "lp10").string()}));
    EXPECT_EQ(detect_usb_printer("{}", folder), (folder / "lp10").string());
}

TEST_F(UsbPrinters, WithoutAPrinterThePreviousDeviceStays)
{
    attach("hiddev0");
    EXPECT_EQ(detect_usb_printer("/dev/usb/lp3", folder), "/dev/usb/lp3");
    // A missing folder counts as no printer, so even an empty previous name comes back as it was.
    EXPECT_EQ(detect_usb_printer("", folder / "no-such-folder"), "");
}

TEST_F(UsbPrinters, AFolderThatCannotBeListedLeavesTheDeviceUnchanged)
{
    // A file where the folder should be cannot be listed.
    attach("usb");
    EXPECT_FALSE(usb_printer_paths(folder / "usb"));
    EXPECT_EQ(detect_usb_printer("COM3", folder / "usb"), "COM3");
}

}  // namespace
}  // namespace nobrel::devices
