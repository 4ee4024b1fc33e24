#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nobrel::eet {

/// The value as the text of a double-quoted XML attribute: "&", "<", ">" and '"' become entity
/// references and TAB, CR and LF character references, so that a parser reads back exactly the
/// value (which is what PKP signs). Everything else stays as it is.
std::string xml_attribute_text(std::string_view value);

/// The setting jinapolozka as further attributes of the request's Data element: a sequence of
/// ` name="value"` (or single quotes), each value made safe as by xml_attribute_text, where an
/// entity or character reference already written stays as written, so that a setting that
/// worked before goes out unchanged. nullopt when the text is not such a sequence, or names an
/// attribute twice or one the program writes itself (celk_trzba, dic_popl, rezim …): no XML
/// parser would take it.
std::optional<std::string> data_attributes(std::string_view jinapolozka);

}  // namespace nobrel::eet
