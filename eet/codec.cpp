/*
 * Converts bytes to and from text without shared state: Base64 through OpenSSL's block calls into
 * buffers sized first and trimmed afterwards, hexadecimal through a digit table.
 */
#include "eet/codec.h"

#include <openssl/evp.h>

namespace nobrel::eet {

std::string base64_one_line(std::string_view bytes)
{
    // The extra byte takes the NUL that EVP_EncodeBlock appends; 4 bytes need 8 + 1, and the
    // resize drops it.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

bool decode_base64(std::string_view text, std::string& bytes)
{
    if (text.size() % 4 != 0) return false;
    bytes.assign(3 * (text.size() / 4) + 1, '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                 reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Here bytes is already overwritten, unlike after the length check.
    if (length < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    // "QQ==" decodes to length 3 with padding 2, leaving one byte.
    bytes.resize(static_cast<size_t>(length) - padding);
    return true;
}

std::string hex_upper(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    // Unsigned, so that 0xAF indexes 10 and 15, never a negative place.
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

}  // namespace nobrel::eet
