/*
 * Runs the console helpers against a RecordingConsole, which is loaded with keys or typed lines
 * and afterwards compared by its recorded output, pauses and raw-key switches. The text tests call
 * the conversion and column functions directly, while the countdown and dialog tests go through
 * the whole function and compare the screen text exactly. A fresh console is made for each case,
 * so no output or unread key passes from one to the next.
 */
#include "update/console_dialogs.h"
#include "update/console_text.h"
#include "update/odpocet.h"
#include "update/tests/recording_console.h"

#include <gtest/gtest.h>

namespace nobrel::update {
namespace {

using namespace std::chrono_literals;
using testing::RecordingConsole;

struct TextCase {
    std::string text;
    std::string charset;
    std::string shown;
};

TEST(ConsoleText, ShowsWhatTheCharacterSetHasAndUnderscoresTheRest)
{
    // One character gives one underscore, however many bytes it has: C4 8D becomes a single "_" in
    // ASCII. Bytes that form no character are replaced one by one, so FF and the cut-off C3 give
    // two. Of the control characters here only the line feed passes.
    const TextCase cases[] = {
        {"Rozbaluji data/a.txt\n", "ANSI_X3.4-1968", "Rozbaluji data/a.txt\n"},
        {"\xC4\x8D" "aj.txt", "ANSI_X3.4-1968", "_aj.txt"},
        {"\xC4\x8D" "aj.txt", "UTF-8", "\xC4\x8D" "aj.txt"},
        {"\xC4\x8D" "aj.txt", "ISO-8859-2", "\xE8" "aj.txt"},
        {"\xC4\x8D" "aj.txt", "CP852", "\x9F" "aj.txt"},
        {"\xE2\x96\x88", "ANSI_X3.4-1968", "_"},
        {"\xE2\x96\x88", "utf8", "\xE2\x96\x88"},
        {"bad\xFF\xC3", "UTF-8", "bad__"},
        {"a\x1B[2Jb\rc\td", "UTF-8", "a_[2Jb_c_d"},
        {"c1\xC2\x85", "UTF-8", "c1_"},
        {"\xC4\x8D", "no-such-charset", "_"},
    };
    for (const auto& c : cases) EXPECT_EQ(console_text(c.text, c.charset), c.shown) << c.text << " in " << c.charset;
}

TEST(ConsoleText, CountsColumnsByCharacter)
{
    EXPECT_EQ(column_after(0, "[" + std::string(30, ' ') + "]"), 32);
    // Six bytes but two characters, so the column goes from 5 to 7.
    EXPECT_EQ(column_after(5, "\xE2\x96\x88\xE2\x96\x88"), 7);
    EXPECT_EQ(column_after(9, "abc\nde"), 2);
}

std::string blocks(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i) text += "\xE2\x96\x88";
    return text;
}

/// The screen after the given number of seconds without a key.
std::string bar_after(int seconds)
{
    std::string screen = "[" + std::string(30, ' ') + "] 5s";
    for (int second = 1; second <= seconds; ++second) {
        // Second 1 starts at column 1, just after the bracket, and second 5 at 1 + 6 * 4 = 25,
        // which fills the 30 places exactly. Column 32 follows the closing bracket, so the new
        // number overwrites the old one.
        screen += "<col " + std::to_string(1 + 6 * (second - 1)) + ">" + blocks(6) + "<col 32> " +
                  std::to_string(5 - second) + "s";
    }
    return screen;
}

struct CountdownCase {
    std::string name;
    std::vector<int> keys;
    int seconds_before_key;
    bool reinstall;
};

TEST(Odpocet, FillsTheBarEverySecondAndAnswersTheKey)
{
    const CountdownCase cases[] = {
        {"no key", {}, 5, false},
        {"A at once", {'A'}, 0, true},
        {"a after two seconds", {'a'}, 2, true},
        {"another key", {'x'}, 1, false},
        {"Enter", {'\n'}, 0, false},
    };
    for (const auto& c : cases) {
        RecordingConsole console;
        console.keys.assign(c.keys.begin(), c.keys.end());
        console.waits_before_key = c.seconds_before_key;
        EXPECT_EQ(odpocet(console), c.reinstall) << c.name;
        EXPECT_EQ(console.output, bar_after(c.seconds_before_key)) << c.name;
        // Raw keys must be switched off again on each way out, with or without a key.
        EXPECT_EQ(console.raw_switches, (std::vector<bool>{true, false})) << c.name;
        EXPECT_TRUE(console.keys.empty()) << c.name << ": the key was read";
    }
}

TEST(Odpocet, WaitsFiveSecondsWithoutAKey)
{
    RecordingConsole console;
    EXPECT_FALSE(odpocet(console));
    EXPECT_EQ(console.pauses, (std::vector<std::chrono::milliseconds>{1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 0ms}));
}

TEST(ConsoleDialogs, AsksOnTheConsoleWithNoAsDefault)
{
    // The empty list is the end of input, which differs from an empty line but also means no.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"a"}, true}, {{"A"}, true}, {{" ano"}, true}, {{"y"}, true},
        {{""}, false}, {{"n"}, false}, {{"ne"}, false}, {{}, false},
    };
    for (const auto& [lines, yes] : cases) {
        RecordingConsole console;
        console.lines.assign(lines.begin(), lines.end());
        ConsoleDialogs dialogs(console);
        EXPECT_EQ(dialogs.ask("Aktualizace", "Chcete?"), yes) << (lines.empty() ? "end of input" : lines[0]);
        EXPECT_EQ(console.output, "\nAktualizace\nChcete?\nAno/Ne [a/N]: ");
    }
}

}  // namespace
}  // namespace nobrel::update
