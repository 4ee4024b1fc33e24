#pragma once
#include <wx/event.h>

namespace nobrel::app {

/// A reader thread's code, queued to the main window (the text is the code).
wxDECLARE_EVENT(EVT_CTECKA, wxThreadEvent);
/// A reader thread's message for the trader, queued to the main window (the text is the message).
wxDECLARE_EVENT(EVT_CTECKA_MESSAGE, wxThreadEvent);

}  // namespace nobrel::app
