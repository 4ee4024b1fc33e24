#pragma once
#include <string>
#include <vector>

namespace nobrel {

/// The host's only way into the page: run a statement, read the title, read the live document.
/// All calls happen on the main thread, one at a time.
class PageBridge {
public:
    virtual ~PageBridge() = default;
    /// Runs statements in the page; the result is not used and a failing script is ignored.
    virtual void run_script(const std::string& script) = 0;
    /// Runs the statements in order, each on its own: one that fails does not stop the next.
    /// A view may hand them over together, in one round trip to the engine.
    virtual void run_scripts(const std::vector<std::string>& scripts)
    {
        for (const std::string& script : scripts) run_script(script);
    }
    /// The page's current document title.
    virtual std::string title() = 0;
    /// The live document as the engine serialises it now (not the file it was loaded from).
    virtual std::string live_source() = 0;
    /// Zooms the whole page, in per cent.
    virtual void set_zoom(int percent) = 0;
};

}  // namespace nobrel
