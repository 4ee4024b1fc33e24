/*
 * Takes SOCI's bare message when the exception is a soci_error, otherwise what(), and strips a
 * leading function name.
 */
#include "storage/database_error.h"

#include <soci/soci.h>

namespace nobrel::storage {

std::string database_error_text(const std::exception& error)
{
    const auto* soci_error = dynamic_cast<const soci::soci_error*>(&error);
    std::string text = soci_error ? soci_error->get_error_message() : error.what();
    std::size_t colon = text.find(": ");
    // "a::b: no such table: x" becomes "no such table: x", while "no such table: x" has no "::"
    // before its first colon and stays whole.
    if (colon != std::string::npos && text.substr(0, colon).find("::") != std::string::npos)
        text.erase(0, colon + 2);
    return text;
}

}  // namespace nobrel::storage
