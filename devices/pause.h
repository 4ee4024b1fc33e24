#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace nobrel::devices {

/// Waits that the printers and ports need between steps; tests record them instead.
using Pause = std::function<void(std::chrono::milliseconds)>;

/// Really waits.
inline void sleep_pause(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

}  // namespace nobrel::devices
