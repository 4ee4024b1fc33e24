/*
 * Shows messages and questions either in modal boxes, which hold the caller until the user
 * answers, or in a modeless notice that returns at once. UTF-8 text becomes a wxString only where
 * a box or notice is built, so a forwarded message passes on unchanged.
 */
#include "app/wx_dialogs.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace nobrel::app {

void WxDialogs::message(const std::string& caption, const std::string& text)
{
    wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxCENTRE);
}

bool WxDialogs::ask(const std::string& caption, const std::string& text)
{
    wxMessageDialog box(nullptr, wxString::FromUTF8(text), wxString::FromUTF8(caption),
                        wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE);
    // Any result but Yes counts as No, which is also the preselected button.
    return box.ShowModal() == wxID_YES;
}

void NoticeDialogs::message(const std::string& caption, const std::string& text)
{
    if (instead_)
        instead_->message(caption, text);
    else
        show_notice(parent_, caption, text);
}

void show_notice(wxWindow* parent, const std::string& caption, const std::string& text)
{
    auto* notice = new wxDialog(parent, wxID_ANY, wxString::FromUTF8(caption), wxDefaultPosition, wxDefaultSize,
                                wxCAPTION | wxCLOSE_BOX);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* label = new wxStaticText(notice, wxID_ANY, wxString::FromUTF8(text));
    // Wrapped before SetSizerAndFit measures the label, so the notice grows in height rather than
    // into one wide line.
    label->Wrap(460);
    sizer->Add(label, 1, wxALL | wxEXPAND, 12);
    auto* ok = new wxButton(notice, wxID_OK, "OK");
    sizer->Add(ok, 0, wxALL | wxALIGN_RIGHT, 8);
    notice->SetSizerAndFit(sizer);
    // Shown, not run: closing destroys it, and no loop of its own holds the caller.
    ok->Bind(wxEVT_BUTTON, [notice](wxCommandEvent&) { notice->Destroy(); });
    // By default, closing a modeless wxDialog only hides it, leaving it allocated.
    notice->Bind(wxEVT_CLOSE_WINDOW, [notice](wxCloseEvent&) { notice->Destroy(); });
    notice->CentreOnParent();
    notice->Show();
}

}  // namespace nobrel::app
