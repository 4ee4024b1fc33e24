#pragma once
#include "core/page_bridge.h"

#include <string>
#include <vector>

namespace nobrel::testing {

/// A page that keeps every statement run in it and answers title and source as told.
class RecordingPage final : public PageBridge {
public:
    void run_script(const std::string& script) override { scripts.push_back(script); }
    std::string title() override { return current_title; }
    std::string live_source() override { return source; }
    void set_zoom(int percent) override { zooms.push_back(percent); }

    std::vector<std::string> scripts;
    std::vector<int> zooms;
    std::string current_title;
    std::string source;
};

}  // namespace nobrel::testing
