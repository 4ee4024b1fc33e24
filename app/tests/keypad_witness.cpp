// Another application for the typing-mode tests: a plain X client that takes the keyboard focus
// and prints every key it receives ("key KP_1 1"), one line each. A client message sent to its
// window is printed as "marker": what the server delivered before it has been printed by then.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XStoreName(display, window, "keypad witness");
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask | FocusChangeMask);
    XMapRaised(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::printf("ready %lu\n", window);
    std::fflush(stdout);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == FocusOut) {
            std::printf("focus lost\n");
        } else if (event.type == ClientMessage) {
            std::printf("marker\n");
        } else if (event.type == KeyPress) {
            char text[16] = {};
            KeySym symbol = NoSymbol;
            const int length = XLookupString(&event.xkey, text, sizeof text - 1, &symbol, nullptr);
            const char* name = XKeysymToString(symbol);
            std::printf("key %s %.*s\n", name ? name : "?", length, text);
        }
        std::fflush(stdout);
    }
}
