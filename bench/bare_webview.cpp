// The comparator of startup_bench: a bare wxWebView in a window, created on a small page, saying
// when that page has loaded (as kalmora does for its page) and ending on SIGTERM. With
// --software-drawing it draws as kalmora does, without OpenGL.
#include "app/software_drawing.h"

#include <wx/wx.h>
#include <wx/webview.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

class BareApp : public wxApp {
public:
    bool OnInit() override
    {
        frame_ = new wxFrame(nullptr, wxID_ANY, "bare");
        wxWebView* view =
            wxWebView::New(frame_, wxID_ANY, "data:text/html;charset=utf-8,<html><body><p>Pokladna</p></body></html>");
        view->Bind(wxEVT_WEBVIEW_LOADED, [](wxWebViewEvent& event) {
            // Only the small page counts, not a blank page the engine may report first.
            if (!event.GetURL().StartsWith("data:")) return;
            std::printf("bare: loaded\n");
            std::fflush(stdout);
        });
        frame_->Show();
        SetSignalHandler(SIGTERM, [](int) { wxTheApp->ExitMainLoop(); });
        return true;
    }

private:
    wxFrame* frame_ = nullptr;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BareApp);

int main(int argc, char** argv)
{
    // The application object never reads its arguments, so the option may stay among them.
    if (argc > 1 && std::strcmp(argv[1], "--software-drawing") == 0) nobrel::app::draw_page_without_opengl();
    return wxEntry(argc, argv);
}
