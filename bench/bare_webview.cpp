// The comparator of startup_bench: a bare wxWebView in a window, loading a small page, saying
// when it has loaded (as kalmora does) and ending on SIGTERM.
#include <wx/wx.h>
#include <wx/webview.h>

#include <csignal>
#include <cstdio>

namespace {

class BareApp : public wxApp {
public:
    bool OnInit() override
    {
        frame_ = new wxFrame(nullptr, wxID_ANY, "bare");
        wxWebView* view = wxWebView::New(frame_, wxID_ANY);
        view->Bind(wxEVT_WEBVIEW_LOADED, [](wxWebViewEvent&) {
            std::printf("bare: loaded\n");
            std::fflush(stdout);
        });
        view->SetPage("<html><body><p>Pokladna</p></body></html>", "");
        frame_->Show();
        SetSignalHandler(SIGTERM, [](int) { wxTheApp->ExitMainLoop(); });
        return true;
    }

private:
    wxFrame* frame_ = nullptr;
};

}  // namespace

wxIMPLEMENT_APP(BareApp);
