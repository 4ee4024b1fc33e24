/*
 * Breaks the moment down in the computer's time zone and formats it with strftime.
 */
#include "core/local_time.h"

#include <ctime>

namespace nobrel {

std::string local_time_text(std::chrono::system_clock::time_point at, const char* format)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[64];
    // A result too long for the buffer gives length 0, hence an empty text.
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

}  // namespace nobrel
