// Closing the main window: the unsent-receipt warning. One window per process, so each case
// runs in a process of its own (see CMakeLists.txt).
#include "app/tests/page_fixture.h"

#include <gmock/gmock.h>

namespace nobrel::testing {
namespace {

using ::testing::ElementsAre;

// Runs one whole window life and leaves the recorded boxes to the caller. The host outlives the
// window, so its HTTP handle can be checked afterwards.
void close_with(bool unsent_receipts, RecordingDialogs& dialogs)
{
    FixedPrinters printers;
    RecordingOperations operations;
    app::Host host(dialogs, printers, operations);
    host.flags.bezodpovedi = unsent_receipts;
    auto* window = new app::testDialog(nullptr, wxID_ANY, host);
    window->Show();
    pump_events(300);
    window->close_window();
    // Closing only hides the window; the object lives until the delete below.
    EXPECT_FALSE(window->IsShown());
    EXPECT_TRUE(dialogs.boxes.empty()) << "nothing is shown before the window has gone";
    // Deleted directly, so the destructor has finished when the next check runs. A warning can
    // appear only from here on.
    delete window;
    EXPECT_FALSE(host.http) << "the HTTP handle goes with the window";
}

TEST(Close, WarnsOnceAboutUnsentReceipts)
{
    RecordingDialogs dialogs;
    close_with(true, dialogs);
    EXPECT_THAT(dialogs.boxes,
                ElementsAre(RecordingDialogs::Box{"message", "Neodeslané účtenky",
                                                  "Ve frontě jsou neodeslané účtenky.\n"
                                                  "Doporučujeme program spustit znovu a stisknout tlačítko EET."}));
}

// The same path with the flag off, which ties the warning to the flag and not to closing itself.
TEST(Close, SaysNothingWhenTheQueueIsEmpty)
{
    RecordingDialogs dialogs;
    close_with(false, dialogs);
    EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace
}  // namespace nobrel::testing
