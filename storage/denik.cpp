#include "storage/denik.h"

#include "core/atomic_file.h"
#include "core/file_descriptor.h"
#include "core/text_file.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string_view>
#include <unistd.h>

namespace nobrel::storage {
namespace {

namespace fs = std::filesystem;

constexpr const char* ending = "\r\n";

bool write_at(int fd, std::string_view bytes, off_t at)
{
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
        at += n;
    }
    return true;
}

/// The receipt's lines as they are appended: the date, then the items (at least one line).
std::string receipt_lines(const receipts::uctenka& receipt, const std::string& date_text)
{
    std::string text = date_text + ending;
    std::vector<TextLine> items = split_lines(receipt.polozky);
    if (items.empty()) items.push_back({});
    for (const auto& item : items) text += item.text + ending;
    return text;
}

/// The month of the file's last receipt: its last date line (the number line apart).
std::string last_month(const std::vector<TextLine>& lines)
{
    for (size_t i = lines.size(); i > 1; --i) {
        std::string month = month_of_date_text(lines[i - 1].text);
        if (!month.empty()) return month;
    }
    return {};
}

}  // namespace

std::string month_of_date_text(const std::string& date_text)
{
    // dd.mm.yyyy hh:mm:ss
    static constexpr std::string_view shape = "00.00.0000 00:00:00";
    if (date_text.size() != shape.size()) return {};
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(date_text[i])) != 0;
        if (shape[i] == '0' ? !digit : date_text[i] != shape[i]) return {};
    }
    return date_text.substr(6, 4) + "-" + date_text.substr(3, 2);
}

Denik::Denik(fs::path sjetina) : sjetina_(std::move(sjetina)) {}

fs::path Denik::archive_of(const std::string& month) const
{
    return sjetina_.parent_path() / ("sjetina-" + month + ".txt");
}

bool Denik::zapisdenik(const receipts::uctenka& receipt, const std::string& date_text, UserDialogs& dialogs)
{
    const std::string month = month_of_date_text(date_text);
    const std::string lines = receipt_lines(receipt, date_text);
    if (append_in_place(receipt.cislo_uctenky, lines, month)) return true;
    written_.reset();
    return rewrite(receipt, lines, month, dialogs);
}

bool Denik::append_in_place(const std::string& number, const std::string& lines, const std::string& month)
{
    if (!written_ || month.empty() || written_->month != month || number.size() != written_->number.size())
        return false;
    // The number line is rewritten in place: one that ended it early would cut it in two.
    if (number.find_first_of("\r\n") != std::string::npos) return false;
    FileDescriptor file(::open(sjetina_.c_str(), O_RDWR | O_CLOEXEC));
    // Anything else that wrote it (simple mode's number, an editor) sends us the long way.
    if (file.get() < 0 || FileStamp::of(file.get()) != written_->stamp) return false;

    const off_t size = written_->stamp.size;
    bool done = write_at(file.get(), lines, size);
    if (done && number != written_->number) done = write_at(file.get(), number, 0);
    if (done) done = ::fdatasync(file.get()) == 0;
    if (!done) {
        // Back to what it was, so that the rewrite that follows appends the receipt once.
        if (::ftruncate(file.get(), size) == 0) write_at(file.get(), written_->number, 0);
        return false;
    }
    // The receipt is in: a file that cannot be looked at now is only read whole next time.
    if (const std::optional<FileStamp> now = FileStamp::of(file.get())) {
        written_->stamp = *now;
        written_->number = number;
    } else {
        written_.reset();
    }
    return true;
}

bool Denik::rewrite(const receipts::uctenka& receipt, const std::string& lines, const std::string& month,
                    UserDialogs& dialogs)
{
    const std::string name = sjetina_.filename().string();
    std::string bytes;
    TextFile file = read_text_file(sjetina_, bytes);
    if (file.state == TextFileState::unreadable) {
        dialogs.message("Message", "Účtenku " + receipt.cislo_uctenky + " se nepodařilo zapsat do deníku " + name +
                                       ": soubor nejde přečíst.");
        return false;
    }
    std::vector<TextLine>& old = file.lines;
    const std::string old_month = last_month(old);
    // When the archive cannot be written the receipts stay here, and the file grows on.
    if (!month.empty() && !old_month.empty() && old_month != month && archive(bytes, old_month)) old.clear();

    if (old.empty())
        old.push_back({receipt.cislo_uctenky, ending});
    else
        old.front().text = receipt.cislo_uctenky;
    // A last line without a line break would run into the appended date.
    if (old.back().ending.empty()) old.back().ending = ending;

    if (!write_file_atomically(sjetina_, join_lines(old) + lines)) {
        dialogs.message("Message", "Účtenku " + receipt.cislo_uctenky + " se nepodařilo zapsat do deníku " + name +
                                       ".");
        return false;
    }
    remember(receipt.cislo_uctenky, month);
    return true;
}

bool Denik::archive(const std::string& bytes, const std::string& month) const
{
    for (int n = 1; n < 100; ++n) {
        const fs::path target = n == 1 ? archive_of(month)
                                       : sjetina_.parent_path() / ("sjetina-" + month + "-" + std::to_string(n) + ".txt");
        std::error_code error;
        const bool taken = fs::exists(target, error);
        if (error) return false;
        if (!taken) return write_file_atomically(target, bytes);
        // A run killed after the copy, before sjetina.txt was started anew, finds its own copy.
        std::ifstream in(target, std::ios::binary);
        const std::string existing{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in && existing == bytes) return true;
    }
    return false;
}

void Denik::remember(const std::string& number, const std::string& month)
{
    if (const std::optional<FileStamp> now = FileStamp::of(sjetina_)) written_ = Written{*now, number, month};
}

}  // namespace nobrel::storage
