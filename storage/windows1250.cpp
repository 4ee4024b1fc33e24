#include "storage/windows1250.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace nobrel::storage {
namespace {

struct IconvClose {
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};
using Iconv = std::unique_ptr<void, IconvClose>;

Iconv open_converter(const char* to, const char* from)
{
    iconv_t handle = iconv_open(to, from);
    if (handle == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("no conversion from ") + from + " to " + to);
    return Iconv(handle);
}

/// Converts all of the input; a sequence that cannot be converted becomes "?" and is skipped.
std::string convert(const Iconv& converter, std::string_view input, std::size_t skip_unit)
{
    iconv_t handle = static_cast<iconv_t>(converter.get());
    iconv(handle, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
    std::string out;
    char buffer[1024];
    char* in = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    while (in_left > 0) {
        char* to = buffer;
        std::size_t to_left = sizeof buffer;
        std::size_t result = iconv(handle, &in, &in_left, &to, &to_left);
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ or EINVAL: one malformed or unconvertible unit.
        out += '?';
        std::size_t skip = 1;
        if (skip_unit > 1) {
            // Skip the whole UTF-8 sequence the bad byte starts.
            while (skip < in_left && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
        }
        in += skip;
        in_left -= skip;
    }
    return out;
}

}  // namespace

std::string to_windows1250(std::string_view utf8)
{
    thread_local const Iconv converter = open_converter("WINDOWS-1250//TRANSLIT", "UTF-8");
    return convert(converter, utf8, 4);
}

std::string from_windows1250(std::string_view bytes)
{
    thread_local const Iconv converter = open_converter("UTF-8", "WINDOWS-1250");
    return convert(converter, bytes, 1);
}

}  // namespace nobrel::storage
