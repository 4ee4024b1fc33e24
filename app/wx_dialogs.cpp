#include "app/wx_dialogs.h"

#include <wx/msgdlg.h>

namespace nobrel::app {

void WxDialogs::message(const std::string& caption, const std::string& text)
{
    wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxCENTRE);
}

bool WxDialogs::ask(const std::string& caption, const std::string& text)
{
    wxMessageDialog box(nullptr, wxString::FromUTF8(text), wxString::FromUTF8(caption),
                        wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE);
    return box.ShowModal() == wxID_YES;
}

}  // namespace nobrel::app
