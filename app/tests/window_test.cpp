// The main window as kalmora builds it: size, style, web view placement, timer, services.
#include "app/tests/page_fixture.h"

#include <gmock/gmock.h>
#include <wx/webview.h>

namespace nobrel::testing {
namespace {

using ::testing::ElementsAre;

using Window = PageFixture;

TEST_F(Window, HasItsTitleSizesAndStyle)
{
    auto& w = window();
    EXPECT_EQ(w.GetTitle(), "Trelwin Nobrel");
    EXPECT_EQ(w.GetClientSize(), wxSize(850, 530));
    EXPECT_EQ(w.GetMinSize(), wxSize(840, 500));
    EXPECT_EQ(w.GetMaxSize(), wxDefaultSize);
    const long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER;
    EXPECT_EQ(w.GetWindowStyleFlag() & style, style);
    // No border would take the title bar and the close box away on GTK.
    EXPECT_EQ(w.GetWindowStyleFlag() & wxBORDER_NONE, 0);
}

TEST_F(Window, WebViewOverhangsTheClientAreaByThirtyPixelsOnEverySide)
{
    auto& w = window();
    for (wxSize client : {wxSize(850, 530), wxSize(1000, 700)}) {
        w.SetClientSize(client);
        w.Layout();
        wxRect view = w.page().web_view()->GetRect();
        EXPECT_EQ(view, wxRect(-30, -30, client.x + 60, client.y + 60)) << client.x << "x" << client.y;
    }
    w.SetClientSize(850, 530);
    w.Layout();
}

TEST_F(Window, RefusesToShrinkBelowItsMinimum)
{
    auto& w = window();
    w.SetSize(600, 400);
    EXPECT_GE(w.GetSize().x, 840);
    EXPECT_GE(w.GetSize().y, 500);
    w.SetClientSize(850, 530);
}

TEST_F(Window, ResendTimerIsAOneShotOfTenMinutes)
{
    auto& timer = window().resend_timer();
    EXPECT_EQ(timer.GetInterval(), 600000);
    EXPECT_TRUE(timer.IsOneShot());
    EXPECT_TRUE(timer.IsRunning());
}

TEST_F(Window, ResendTimerRunsTheSendCommandInResendOnlyModeOnce)
{
    window().resend_timer().Notify();
    // Page work runs in turn: once a marker queued after the timer's work has run, so has all of it.
    bool marker_ran = false;
    window().page().post([&] { marker_ran = true; });
    ASSERT_TRUE(wait_for([&] { return marker_ran; }));
    EXPECT_THAT(operations().sends, ElementsAre(true));
}

TEST_F(Window, OffersTheFixedPrinterChoicesWhenTheSystemHasNoPrinters)
{
    EXPECT_THAT(host().printer_choices, ElementsAre("Tisk do souboru", "USB kabel", "COM port, Bluetooth"));
}

TEST_F(Window, OwnsTheSharedHttpHandle)
{
    ASSERT_TRUE(host().http);
    EXPECT_NE(host().http->get(), nullptr);
}

TEST_F(Window, PageHasNoContextMenu)
{
    EXPECT_FALSE(window().page().web_view()->IsContextMenuEnabled());
}

}  // namespace
}  // namespace nobrel::testing
