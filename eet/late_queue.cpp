#include "eet/late_queue.h"

#include "core/atomic_file.h"
#include "core/local_time.h"
#include "eet/work_files.h"
#include "storage/waiting_receipts.h"

#include <charconv>
#include <map>
#include <optional>

namespace nobrel::eet {
namespace {

namespace fs = std::filesystem;

/// The notice names its sales from the journal only if that takes no longer than this: it is
/// shown on the main thread, where the sale waits.
constexpr std::chrono::seconds journal_wait{1};

/// The moment a queue file name was made: the seconds since 1970 it begins with.
std::optional<std::chrono::system_clock::time_point> queue_name_time(const std::string& name)
{
    long long seconds = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), seconds);
    if (error != std::errc() || end == name.data()) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

bool late_file(const fs::path& queue_file, std::chrono::system_clock::time_point now)
{
    std::error_code error;
    const fs::file_time_type modified = fs::last_write_time(queue_file, error);
    if (error) return false;
    return now - fs::file_time_type::clock::to_sys(modified) >= late_queue_age;
}

std::string late_notice_text(const std::vector<std::string>& names, const std::map<std::string, std::string>& numbers)
{
    std::string listed;
    for (const std::string& name : names) {
        if (!listed.empty()) listed += ", ";
        const auto number = numbers.find(name);
        listed += number != numbers.end() ? "č. " + number->second : "soubor fronty " + name;
    }
    return "Účtenky, které čekají na zaevidování v EET déle než 48 hodin: " + listed +
           ". Tržbu, kterou nešlo zaevidovat hned, je třeba zaevidovat nejpozději do 48 hodin od prodeje; tyto "
           "účtenky budou zaevidovány pozdě. Program je odesílá dál při každém stisknutí tlačítka EET (nebo sám "
           "každých 10 minut) a brána EET je přijme s varováním. Zkontrolujte připojení k internetu. Upozornění se "
           "opakuje jednou denně, dokud účtenky nebudou zaevidovány.";
}

}  // namespace

std::vector<std::string> late_queue_names(EetContext& eet)
{
    const auto now = eet.clock.now();
    std::vector<std::string> names;
    for (const fs::path& queue_file : queue_files(eet.working_folder))
        if (late_file(queue_file, now)) names.push_back(queue_file.filename().string());
    for (const storage::KeptRequest& kept : eet.journal.kept_requests()) {
        std::error_code error;
        if (kept.fallback.empty() || fs::exists(eet.working_folder / kept.fallback, error)) continue;
        const auto made = queue_name_time(kept.fallback);
        if (made && now - *made >= late_queue_age) names.push_back(kept.fallback);
    }
    return names;
}

void tell_late_receipts(EetContext& eet)
{
    const fs::path told_file = eet.working_folder / late_notice_file;
    const std::string today = local_time_text(eet.clock.now(), "%Y-%m-%d");
    std::string told;
    if (read_bytes(told_file, told) && told.starts_with(today)) return;
    const std::vector<std::string> names = late_queue_names(eet);
    if (names.empty()) return;

    std::map<std::string, std::string> numbers;
    try {
        numbers = storage::numbers_of_queue_names(eet.working_folder / "data.sqlite", names, journal_wait);
    } catch (const std::exception&) {
        // The names still tell the trader what waits.
    }
    eet.dialogs.message("Message", late_notice_text(names, numbers));
    // A day that cannot be kept only brings the notice again at the next command.
    (void)write_file_atomically(told_file, today + "\r\n");
}

}  // namespace nobrel::eet
