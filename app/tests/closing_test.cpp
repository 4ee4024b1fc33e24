// "Konec": the question before a keyed receipt or a queued sale is left behind, and the count of
// sales that wait, from real queue files and a real journal.
#include "app/closing.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "eet/work_files.h"

#include <gmock/gmock.h>

#include <fstream>

namespace nobrel::testing {
namespace {

namespace fs = std::filesystem;

/// A journal row whose request waits for its answer under that queue file name.
receipts::uctenka waiting_row(const std::string& number, const std::string& fallback)
{
    receipts::uctenka row;
    row.cislo_uctenky = number;
    row.datum_trzby = "2026-12-15T10:00:00+01:00";
    row.cenacelkem = "10.00";
    row.bkp = "01234567-89ABCDEF-01234567-89ABCDEF-0123456" + number;
    row.fallback = fallback;
    row.xml = "<request " + number + "/>";
    return row;
}

TEST(Closing, CountsQueueFilesAndRequestsKeptOnlyInTheJournal)
{
    TempFolder folder;
    const std::string ending(eet::queue_file_ending);
    EXPECT_EQ(app::unsent_receipts(folder.path(), nullptr), 0u);
    std::ofstream(folder / ("20261215100000_1" + ending)) << "<request 1/>";
    std::ofstream(folder / "vystup.xml") << "not queued";
    EXPECT_EQ(app::unsent_receipts(folder.path(), nullptr), 1u);

    RecordingDialogs dialogs;
    storage::Journal journal(folder / "data.sqlite", dialogs);
    EXPECT_EQ(app::unsent_receipts(folder.path(), &journal), 1u);
    // Its queue file is there: counted once. Its file could not be written: counted from the row.
    ASSERT_TRUE(journal.zapisuctenku(waiting_row("1", "20261215100000_1" + ending)));
    ASSERT_TRUE(journal.zapisuctenku(waiting_row("2", "20261215100500_2" + ending)));
    EXPECT_EQ(app::unsent_receipts(folder.path(), &journal), 2u);
    EXPECT_THAT(dialogs.boxes, ::testing::IsEmpty());
}

TEST(Closing, KonecAsksOnlyWhenSomethingWouldBeLeftBehind)
{
    struct Case {
        bool keyed;
        std::size_t unsent;
        bool answer;
        bool asked;
        bool closes;
    };
    const Case cases[] = {
        {false, 0, false, false, true},
        {true, 0, false, true, false},
        {true, 0, true, true, true},
        {false, 3, false, true, false},
        {false, 3, true, true, true},
        {true, 1, false, true, false},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.keyed ? "keyed" : "empty") + ", unsent " + std::to_string(c.unsent) +
                                 (c.answer ? ", Ano" : ", Ne");
        RecordingDialogs dialogs;
        dialogs.answers = {c.answer};
        EXPECT_EQ(app::konec_confirmed(dialogs, c.keyed, c.unsent), c.closes) << name;
        ASSERT_EQ(dialogs.boxes.size(), c.asked ? 1u : 0u) << name;
        if (!c.asked) continue;
        const auto& box = dialogs.boxes[0];
        EXPECT_EQ(box.kind, "question") << name;
        EXPECT_EQ(box.caption, "Konec") << name;
        EXPECT_EQ(box.text.find("rozpracovaná účtenka") != std::string::npos, c.keyed) << name;
        const std::string queued = "Neodeslané účtenky ve frontě: " + std::to_string(c.unsent) + ".";
        EXPECT_EQ(box.text.find(c.unsent ? queued : "frontě") != std::string::npos, c.unsent > 0) << name;
        EXPECT_TRUE(box.text.ends_with("Opravdu chcete program ukončit?")) << name;
    }
}

}  // namespace
}  // namespace nobrel::testing
