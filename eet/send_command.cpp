#include "eet/send_command.h"

#include "core/text_file.h"
#include "eet/exchange.h"
#include "receipts/receipt_reading.h"

#include <charconv>
#include <optional>

namespace nobrel::eet {
namespace {

namespace fs = std::filesystem;

/// The queue file as the exchange takes it: each of its lines followed by a line feed; empty
/// when it cannot be read.
std::string queued_request(const fs::path& queue_file)
{
    std::string content;
    for (const TextLine& line : read_text_file(queue_file).lines) (content += line.text) += '\n';
    return content;
}

bool young_enough(const fs::path& queue_file, std::chrono::system_clock::time_point now)
{
    std::error_code error;
    const fs::file_time_type modified = fs::last_write_time(queue_file, error);
    if (error) return false;
    const auto age = now - fs::file_time_type::clock::to_sys(modified);
    return age < queue_file_lifetime;
}

/// The moment a queue file name was made: the seconds since 1970 it begins with.
std::optional<std::chrono::system_clock::time_point> queue_name_time(const std::string& name)
{
    long long seconds = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), seconds);
    if (error != std::errc() || end == name.data()) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

void resend_queue(EetContext& eet)
{
    const std::vector<fs::path> queue = queue_files(eet.working_folder);
    if (eet.flags.bezodpovedi) {
        // A handle that waited in vain may hold a dead connection; the pin is set again at every post.
        eet.http.renew();
        eet.flags.bezodpovedi = false;
    }
    for (const fs::path& queue_file : queue) {
        if (eet.flags.bezodpovedi) break;
        if (!young_enough(queue_file, eet.clock.now())) continue;
        (void)odeslanieet(eet, queue_file, queued_request(queue_file));
    }
    // Requests whose queue file could not be written wait in their journal rows.
    for (const storage::KeptRequest& kept : eet.journal.kept_requests()) {
        if (eet.flags.bezodpovedi) break;
        const fs::path queue_file = eet.working_folder / kept.fallback;
        std::error_code error;
        if (kept.fallback.empty() || fs::exists(queue_file, error)) continue;  // the file is resent as such
        const std::optional<std::chrono::system_clock::time_point> made = queue_name_time(kept.fallback);
        if (!made || eet.clock.now() - *made >= queue_file_lifetime) continue;
        (void)odeslanieet(eet, queue_file, kept.xml);
    }
}

SendEnd register_receipt(EetContext& eet)
{
    receipts::uctenka receipt;
    receipts::read_page_receipt(eet.page, receipt, eet.settings.sazby_dph);
    if (eet.flags.jenfronta || receipt.cenacelkem.empty() || receipt.cenacelkem == "0.00") return SendEnd::done;

    eet.page.run_script("uctenka_odeslano = 1;");
    bool send = false;
    if (receipt.cislo_uctenky != eet.poslednicislo) {
        eet.poslednicislo = receipt.cislo_uctenky;
        send = true;
    } else if (!eet.flags.tichyrezim) {
        send = eet.dialogs.ask("Odeslání účtenky",
                               "Účtenka s tímto číslem byla již do EET odeslána. Mám provést přidání EET kódů na "
                               "účtenku? Ano vyberte jen v případě, že se EET kódy z nějakého důvodu nepřidaly na "
                               "účtenku hned po odeslání účtenky.");
    }
    if (send && odeslanieet(eet, receipt) == ExchangeOutcome::close_window) return SendEnd::close_window;
    return SendEnd::done;
}

}  // namespace

SendEnd odeslatuctenku(EetContext& eet)
{
    if (eet.timer.running()) eet.timer.stop();
    resend_queue(eet);
    const SendEnd end = register_receipt(eet);
    eet.flags.jenfronta = false;
    eet.flags.tichyrezim = false;
    return end;
}

}  // namespace nobrel::eet
