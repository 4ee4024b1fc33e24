#include "app/keypad_typing.h"

#include <wx/utils.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>

namespace nobrel::app {
namespace {

/// The toolkit's own X connection, or null when the display is not an X11 one.
Display* x_display()
{
    const wxDisplayInfo info = wxGetDisplayInfo();
    return info.type == wxDisplayX11 ? static_cast<Display*>(info.dpy) : nullptr;
}

/// The window that keys go to: the focus window, or with the focus following the pointer, the
/// deepest window under the pointer; None when keys go nowhere.
Window keyboard_window(Display* display)
{
    const Window root = DefaultRootWindow(display);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus != PointerRoot && focus != root) return focus;
    Window at = root, child = None, root_again = None;
    int root_x, root_y, x, y;
    unsigned mask;
    while (XQueryPointer(display, at, &root_again, &child, &root_x, &root_y, &x, &y, &mask) && child != None)
        at = child;
    return at == root ? None : at;
}

/// The process that says it owns the window (_NET_WM_PID, which the toolkit sets on every
/// top-level window); 0 when it does not say.
unsigned long owner_of(Display* display, Window window)
{
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    unsigned long pid = 0;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left,
                           &data) == Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
    }
    return pid;
}

}  // namespace

bool XTestKeypad::focus_elsewhere()
{
    Display* display = x_display();
    if (!display) return false;
    Window window = keyboard_window(display);
    if (window == None) return false;
    const auto own = static_cast<unsigned long>(getpid());
    // The focus may sit on a top-level window, on a window inside one or on a frame around one.
    while (window != None) {
        if (owner_of(display, window) == own) return false;
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        window = parent == root ? None : parent;
    }
    return true;
}

void XTestKeypad::type_keypad_digit(int digit)
{
    Display* display = x_display();
    if (!display || digit < 0 || digit > 9) return;
    const KeyCode key = XKeysymToKeycode(display, XK_KP_0 + static_cast<KeySym>(digit));
    if (key == 0) return;
    // With Num Lock off the same keys move the cursor: lock it for the key press, as it was after.
    const unsigned num_lock = XkbKeysymToModifiers(display, XK_Num_Lock);
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    const bool lock = num_lock != 0 && (state.locked_mods & num_lock) == 0;
    if (lock) XkbLockModifiers(display, XkbUseCoreKbd, num_lock, num_lock);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    if (lock) XkbLockModifiers(display, XkbUseCoreKbd, num_lock, 0);
    XFlush(display);
}

}  // namespace nobrel::app
