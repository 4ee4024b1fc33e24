// The page bridge on the real web view: commands, title messages and the live document.
#include "app/tests/page_fixture.h"

#include <gmock/gmock.h>

namespace nobrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Bridge : public PageFixture {
protected:
    // Navigates the way the page's buttons do.
    void navigate(const std::string& address) { run("window.location.href = \"" + address + "\";"); }
};

TEST_F(Bridge, EveryCommandArrivesOnceWithItsFullAddressEvenWhenRepeated)
{
    navigate("memory:html.htm#3");
    navigate("memory:html.htm#3");
    navigate("memory:html.htm#tiskUSB kabel");
    navigate("memory:html.htm#stav;1500|3.2.2020");
    ASSERT_TRUE(wait_for([&] { return commands().size() >= 4; }));
    sync_commands();
    EXPECT_THAT(commands(), ElementsAre("memory:html.htm#3", "memory:html.htm#3", "memory:html.htm#tiskUSB kabel",
                                        "memory:html.htm#stav;1500|3.2.2020"));
}

TEST_F(Bridge, RelativeCommandAddressesAreDeliveredAbsolute)
{
    // The page writes absolute addresses; a relative one must still come out absolute if it works at all.
    run("try { window.location.href = 'html.htm#4'; } catch (e) {}");
    navigate("memory:html.htm#2");
    ASSERT_TRUE(wait_for([&] { return !commands().empty() && commands().back() == "memory:html.htm#2"; }));
    for (const auto& c : commands()) EXPECT_EQ(c.rfind("memory:html.htm#", 0), 0u) << c;
}

TEST_F(Bridge, CzechTextInACommandComesThroughAsUtf8)
{
    navigate("memory:html.htm#kategorie|Ovoce \u010derstv\u00e9|5");
    ASSERT_TRUE(wait_for([&] { return !commands().empty(); }));
    EXPECT_EQ(commands().back(), "memory:html.htm#kategorie|Ovoce čerstvé|5");
    EXPECT_THAT(tap().commands.back(), HasSubstr("%C4%8D")) << "the engine reports the address percent-encoded";
}

TEST_F(Bridge, CommandOneClosesTheWindow)
{
    ASSERT_TRUE(window().IsShown());
    navigate("memory:html.htm#1");
    EXPECT_TRUE(wait_for([&] { return !window().IsShown(); }));
}

TEST_F(Bridge, OtherCommandsLeaveTheWindowOpen)
{
    navigate("memory:html.htm#10");
    navigate("memory:html.htm#4");
    ASSERT_TRUE(wait_for([&] { return commands().size() >= 2; }));
    sync_commands();
    EXPECT_TRUE(window().IsShown());
}

TEST_F(Bridge, EveryTitleChangeReachesTheHostAndClearingWorks)
{
    run("document.title = 'rezim90-|2100|0|0|0';");
    ASSERT_TRUE(wait_for([&] { return !titles().empty(); }));
    run("document.title = '';");
    ASSERT_TRUE(wait_for([&] { return js("document.title").empty(); }));
    // The same message again is a change again once the title was cleared.
    run("document.title = 'rezim90-|2100|0|0|0';");
    ASSERT_TRUE(wait_for([&] { return titles().size() >= 2; }));
    run("document.title = 'ctecka-|Rohl\u00edk|1|15|3.50||';");
    ASSERT_TRUE(wait_for([&] { return titles().size() >= 3; }));
    EXPECT_THAT(titles(), ElementsAre("rezim90-|2100|0|0|0", "rezim90-|2100|0|0|0", "ctecka-|Rohlík|1|15|3.50||"));
}

TEST_F(Bridge, LiveSourceIsTheCurrentDocumentWithThePreviewBetweenItsMarkers)
{
    run("$('#ucet').text('Rohl\u00edk & spol. <b>\\r\\nDruh\u00fd \u0159\u00e1dek');");
    std::string source = window().page().live_source();
    auto begin = source.find("<!--nekoukej-->");
    auto end = source.find("<!--nekoukej2-->");
    ASSERT_NE(begin, std::string::npos) << source;
    ASSERT_NE(end, std::string::npos);
    ASSERT_LT(begin, end);
    std::string between = source.substr(begin, end - begin);
    EXPECT_THAT(between, HasSubstr("id=\"ucet\""));
    EXPECT_THAT(between, HasSubstr("Rohlík &amp; spol. &lt;b&gt;\r\nDruhý řádek"));
}

TEST_F(Bridge, ScriptsRunAndEvaluateInThePage)
{
    run("window.name = 'nobrel';");
    EXPECT_EQ(js("window.name"), "nobrel");
    EXPECT_EQ(js("1 + 2"), "3");
    EXPECT_EQ(js("typeof jQuery"), "function");
    EXPECT_EQ(js("jQuery.fn.jquery"), "1.12.4");
    EXPECT_EQ(js("document.title"), "Trelwin Nobrel");
    // A failing statement is ignored and the page goes on.
    run("nosuchfunction();");
    EXPECT_EQ(js("2 * 21"), "42");
}

TEST_F(Bridge, StatementsHandedOverTogetherRunInOrderEachOnItsOwn)
{
    window().page().run_scripts({
        "var poradi = ['prvni'];",
        "poradi.push('druhy \\\"uvozovky\\\" </script> \u2028 konec');",
        "nosuchfunction();",          // fails when run
        "poradi.push('treti'",        // does not even parse
        "poradi.push('ctvrty');",
        "window.name = poradi.join('|');",
    });
    EXPECT_EQ(js("window.name"), "prvni|druhy \"uvozovky\" </script> \u2028 konec|ctvrty");
}

TEST_F(Bridge, ACommandHandlerMayRunScriptsWhileMoreEventsArrive)
{
    // The first command's handler runs scripts (as the send command will); events that
    // arrive meanwhile wait their turn and none is lost.
    struct Busy final : app::PageEvents {
        PageBridge* page = nullptr;
        std::vector<std::string> seen;
        void on_command(const std::string& address) override
        {
            seen.push_back(address);
            if (address.ends_with("#6")) {
                page->run_script("window.location.href = 'memory:html.htm#7'; document.title = 'x';");
                seen.push_back("ran");
            }
        }
        void on_title() override { seen.push_back("title " + page->title()); }
        void on_loaded(const std::string&) override {}
    } busy;
    busy.page = &window().page();
    window().page().set_events(&busy);
    run("window.location.href = 'memory:html.htm#6';");
    bool done = wait_for([&] { return busy.seen.size() >= 4; });
    window().page().set_events(&tap());
    ASSERT_TRUE(done);
    // The nested script finished before the events it caused were handled.
    EXPECT_THAT(std::vector(busy.seen.begin(), busy.seen.begin() + 2), ElementsAre("memory:html.htm#6", "ran"));
    EXPECT_THAT(std::vector(busy.seen.begin() + 2, busy.seen.end()),
                ::testing::UnorderedElementsAre("memory:html.htm#7", "title x"));
}

}  // namespace
}  // namespace nobrel::testing
