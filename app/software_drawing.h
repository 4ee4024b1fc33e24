#pragma once
#include <cstdlib>

namespace nobrel::app {

/// Has the page drawn by the processor, without OpenGL. Call before the toolkit starts; a
/// technician's own setting of either variable wins.
///
/// The page is a plain form. Drawn by the processor it does not depend on the till's graphics
/// driver, and the start waits for no OpenGL stack: the toolkit opens the display without asking
/// for OpenGL, the web engine composites nothing on the graphics card and hands no graphics
/// buffers between its processes. Where OpenGL is software (a till without a graphics driver of
/// its own, or a virtual display) that is about a quarter of a start.
inline void draw_page_without_opengl()
{
    setenv("GDK_GL", "disable", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace nobrel::app
