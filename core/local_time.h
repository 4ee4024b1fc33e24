#pragma once
#include <chrono>
#include <string>

namespace nobrel {

/// The moment as local time on the till, in a strftime format ("%d.%m.%Y %H:%M:%S").
std::string local_time_text(std::chrono::system_clock::time_point at, const char* format);

}  // namespace nobrel
