#pragma once
#include <cstdlib>

namespace nobrel::app {

/// Has the page drawn by the processor, without OpenGL. Call before the toolkit starts; a
/// technician's own setting of any of these variables wins.
///
/// The page is a plain form and needs nothing of the graphics card: the toolkit opens the display
/// without asking for OpenGL, and the web engine composites nothing on the card and passes no
/// graphics buffers between its processes. Less OpenGL work stands in the start then (the engine
/// still opens an EGL display): where OpenGL is software, as on a till without a graphics driver
/// of its own or on a virtual display, the start is about a quarter shorter.
inline void draw_page_without_opengl()
{
    setenv("GDK_GL", "disable", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace nobrel::app
