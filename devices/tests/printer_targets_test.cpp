/*
 * Tables of literal inputs and expected results pin how a printer setting becomes an output. A
 * setting is first resolved to a target text, that text decides the kind of printer, and further
 * tables cover the USB tail bytes and file paths. The last two tests write into a temporary folder
 * and check what is left there.
 */
#include "devices/printer_targets.h"

#include "core/testing/temp_folder.h"

#include <gtest/gtest.h>

namespace nobrel::devices {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The detected printer is COM4 in every case, so a result of COM4 shows the choice was resolved
// through that setting, while a text outside the fixed choices passes through unchanged.
TEST(PrinterTarget, ChoiceTextsStandForTheirTargets)
{
    struct Case { const char* tiskarna; const char* target; };
    const Case cases[] = {
        {"Tisk do souboru", "vystup.txt"},
        {"USB kabel", "COM4"},
        {"COM port, Bluetooth", "COM4"},
        {"Kancelar", "Kancelar"},
        {"", ""},
        {"tisk do souboru", "tisk do souboru"},  // letters compared exactly
    };
    for (const auto& c : cases) {
        config::Settings settings;
        settings.tiskarna = c.tiskarna;
        settings.detected_printer = "COM4";
        EXPECT_EQ(printer_target(settings), c.target) << c.tiskarna;
    }
}

// Some targets fit several rules and so fix their order: COM3} ends in a brace and is usb although
// it begins like a port, and COM1.txt is file, not serial.
TEST(PrinterKind, TheFirstRuleThatFitsDecides)
{
    struct Case { const char* target; PrinterKind kind; };
    const Case cases[] = {
        {"\\\\?\\usb#vid_0416&pid_5011#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", PrinterKind::usb},
        {"COM3}", PrinterKind::usb},
        {"/dev/usb/lp0", PrinterKind::usb},
        {"/dev/usb/lp12", PrinterKind::usb},
        {"/dev/usb/hiddev0", PrinterKind::system},
        {"/dev/lp0", PrinterKind::system},
        {"USB001", PrinterKind::file},
        {"LPT1", PrinterKind::file},
        {"vystup.txt", PrinterKind::file},
        {"COM1.txt", PrinterKind::file},
        {"COM3", PrinterKind::serial},
        {"com3", PrinterKind::system},
        {"usb001", PrinterKind::system},
        {"vystup.TXT", PrinterKind::system},
        {"Kancelar", PrinterKind::system},
        {"", PrinterKind::system},
    };
    for (const auto& c : cases) EXPECT_EQ(printer_kind(c.target), c.kind) << c.target;
    EXPECT_EQ(printer_kind("/tmp/x/lp0", "/tmp/x"), PrinterKind::usb);
}

// A number keeps its low eight bits, so 300 becomes 300 - 256 = 44, and a piece without leading
// digits gives 0. Blank input gives no bytes, not even the line feed.
TEST(UsbTail, PiecesBecomeBytesAndALineFeed)
{
    struct Case { const char* usbtisk; std::string tail; };
    const Case cases[] = {
        {"27 105", {27, 105, 10}},
        {"", ""},
        {"   ", ""},
        {"300", {44, 10}},
        {"x", {0, 10}},
        {"  29   86  0 ", {29, 86, 0, 10}},
        {"27x 12", {27, 12, 10}},
        {"-1", {'\xFF', 10}},
        {"99999999999999999999", {'\xFF', 10}},  // 10^20 - 1, low eight bits
    };
    for (const auto& c : cases) EXPECT_EQ(usb_tail(c.usbtisk), c.tail) << c.usbtisk;
}

// Ports count from one and device nodes from zero, so LPT3 is /dev/lp2. LPT0 has no node and
// becomes a plain file in the folder.
TEST(FileTarget, ParallelPortsAndFiles)
{
    const fs::path folder = "/work/kasa";
    struct Case { const char* target; FileTarget file; };
    const Case cases[] = {
        {"LPT1", {"/dev/lp0", true}},
        {"LPT3", {"/dev/lp2", true}},
        {"LPT0", {folder / "LPT0", false}},
        {"LPT1:", {folder / "LPT1:", false}},
        {"USB001", {folder / "USB001", false}},
        {"vystup.txt", {folder / "vystup.txt", false}},
        {"/var/tmp/tisk.txt", {"/var/tmp/tisk.txt", false}},
    };
    for (const auto& c : cases) EXPECT_EQ(file_target(c.target, folder), c.file) << c.target;
}

TEST(FileTargetOutput, AFileIsCreatedOrEmptiedAPortMustExist)
{
    TempFolder folder;
    folder.write("vystup.txt", "an older and longer receipt");
    EXPECT_TRUE(write_file_target({folder / "vystup.txt", false}, "new"));
    EXPECT_EQ(folder.read("vystup.txt"), "new");
    EXPECT_TRUE(write_file_target({folder / "new.txt", false}, "new"));
    EXPECT_EQ(folder.read("new.txt"), "new");

    // With the port flag set, a missing node must fail without leaving a regular file in its
    // place.
    EXPECT_FALSE(write_file_target({folder / "lp0", true}, "x"));
    EXPECT_FALSE(fs::exists(folder / "lp0"));
}

TEST(UsbPrinterOutput, ADeviceNodeIsNeverCreatedAPathEndingInABraceIs)
{
    TempFolder folder;
    EXPECT_FALSE(write_usb_printer(folder / "lp0", false, "x", ""));
    EXPECT_FALSE(fs::exists(folder / "lp0"));

    EXPECT_TRUE(write_usb_printer(folder / "printer{1}", true, "abc", std::string{27, 105, 10}));
    EXPECT_EQ(folder.read("printer{1}"), "abc\x1Bi\n");

    // The brace lets the file be created, but not its parent folder.
    EXPECT_FALSE(write_usb_printer(folder / "missing" / "printer{1}", true, "abc", ""));
}

}  // namespace
}  // namespace nobrel::devices
