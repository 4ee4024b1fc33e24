#include "update/rozbalbalik.h"

#include "update/output_folder.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <fcntl.h>
#include <locale.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nobrel::update {
namespace {

namespace fs = std::filesystem;

constexpr size_t block_size = 64 * 1024;

struct ArchiveFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

/// Makes libarchive hand over item names in UTF-8 whatever the user's locale: it converts
/// them to the character set of the thread's locale.
class Utf8Names {
public:
    Utf8Names() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0)))
    {
        if (locale_) previous_ = uselocale(locale_);
    }
    ~Utf8Names()
    {
        if (locale_) {
            uselocale(previous_);
            freelocale(locale_);
        }
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t locale_;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};

/// The result number of libarchive's last error on the archive (it gives texts, not codes).
int result_number(archive* reader)
{
    std::string_view text = archive_error_string(reader) ? archive_error_string(reader) : "";
    auto says = [&](std::string_view word) { return text.find(word) != std::string_view::npos; };
    if (archive_errno(reader) == ENOMEM || says("memory") || says("allocate")) return result_memory;
    if (says("CRC")) return result_crc;
    if (says("upported") || says("ncrypt")) return result_unsupported;
    if (says("Truncated")) return result_input_end;
    // libarchive's code for a malformed archive is EILSEQ on Linux.
    if (archive_errno(reader) == EILSEQ) return result_archive;
    return result_data;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

/// The process's file mode creation mask.
mode_t creation_mask()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

/// libarchive gives an entry that carries no Unix mode a stand-in: 0666 for a 7z item without
/// the Unix attribute, 0664 for a ZIP entry made on Windows (read-only ones lose the write bits
/// and cannot be told from a Unix mode 0444). A Unix mode of exactly these is taken as none.
bool has_unix_mode(archive_entry* entry)
{
    const mode_t permissions = archive_entry_perm(entry) & 07777;
    return permissions != 0666 && permissions != 0664;
}

/// The mode a file new to the folder is created with: an entry's own Unix mode (0755 for an
/// executable) is set afterwards; without one it is an ordinary file, 0644.
mode_t new_file_mode(archive_entry* entry)
{
    return has_unix_mode(entry) ? 0666 : 0644;
}

/// Gives the written file the entry's Unix permission bits, less the creation mask as every
/// file the program makes, and its times. Without a Unix mode a replaced file keeps its own,
/// so that kalmora and velmor1 stay executable. Set-user and set-group bits are never taken.
void keep_attributes(int fd, archive_entry* entry)
{
    if (has_unix_mode(entry)) ::fchmod(fd, archive_entry_perm(entry) & 0777 & ~creation_mask());
    if (!archive_entry_mtime_is_set(entry)) return;
    timespec times[2];
    times[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    times[0] = archive_entry_atime_is_set(entry) ? timespec{archive_entry_atime(entry), archive_entry_atime_nsec(entry)}
                                                 : times[1];
    ::futimens(fd, times);
}

/// The entry's size as the archive states it; no bound when it states none.
la_int64_t stated_size(archive_entry* entry)
{
    return archive_entry_size_is_set(entry) ? archive_entry_size(entry) : INT64_MAX;
}

/// What the 7z start header says before libarchive reads on: result_not_7z without the
/// signature, result_input_end when the headers it points to lie past the end of the file
/// (libarchive gives no reason for that), else result_ok.
int check_7z_start(int fd)
{
    unsigned char start[32];
    ssize_t n = ::pread(fd, start, sizeof start, 0);
    if (n < 6 || std::string_view(reinterpret_cast<char*>(start), 6) != std::string_view("7z\xBC\xAF\x27\x1C", 6))
        return result_not_7z;
    struct stat info {};
    if (n < static_cast<ssize_t>(sizeof start) || ::fstat(fd, &info) != 0) return result_input_end;
    auto number = [&](size_t at) {
        uint64_t value = 0;
        for (size_t i = 8; i-- > 0;) value = value << 8 | start[at + i];
        return value;
    };
    uint64_t offset = number(12), size = number(20);
    uint64_t available = static_cast<uint64_t>(info.st_size) - sizeof start;
    if (offset > available || size > available - offset) return result_input_end;
    return result_ok;
}

void error_line(Console& console, std::string_view text)
{
    console.write("\nChyba: " + std::string(text) + "\n");
}

bool is_control_name(std::string_view name)
{
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // C1 controls U+0080..U+009F, which some terminals obey too.
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0) return true;
    }
    return false;
}

/// Letters A to Z without regard to case, as the package's names are compared.
std::string folded(std::string_view name)
{
    std::string text(name);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string mib(uint64_t bytes)
{
    return std::to_string((bytes + (uint64_t{1} << 20) - 1) >> 20) + " MiB";
}

/// Why a file could not be created, for the listing.
std::string creation_problem(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return "pristup odepren";
    case ENOENT: return "slozka neexistuje";
    case ETXTBSY: return "soubor je prave spusten";
    case EINVAL: return "v ceste je zvlastni soubor";
    case ENOSPC: return "disk je plny";
    default: return "soubor nelze vytvorit";
    }
}

/// The checks every item passes before anything of it is written.
class ItemChecks {
public:
    ItemChecks(const OutputFolder& out, const struct stat& package, const ExtractionLimits& limits)
        : out_(out), package_(package), limits_(limits)
    {
    }

    /// Why the item is not written; empty when it may be.
    std::string refusal(const std::string& name, mode_t type, bool hard_link, la_int64_t stated)
    {
        if (is_control_name(name)) return "nazev obsahuje ridici znaky";
        if (!is_safe_name(name)) return "nazev vede mimo slozku programu";
        if (type == AE_IFDIR) return {};
        if (type != AE_IFREG || hard_link) return "odkazy a zvlastni soubory se nerozbaluji";
        // The first item of a name is the one installed.
        if (!seen_.insert(folded(name)).second) return "stejny nazev ma uz drivejsi polozka";
        if (stated < 0 || static_cast<uint64_t>(stated) > limits_.item_cap)
            return "polozka je vetsi nez " + mib(limits_.item_cap);
        if (out_.is_file(name, package_)) return "nazev rozbalovaneho balicku";
        if (out_.holds_special_file(name)) return "v ceste je zvlastni soubor";
        return {};
    }

private:
    const OutputFolder& out_;
    struct stat package_;
    ExtractionLimits limits_;
    std::set<std::string> seen_;
};

/// Decodes one 7z item into the file, at most its stated size; 0 or a result number. The
/// decoder's own blocks are written as they come, never copied into one of ours.
int decode_item(archive* reader, la_int64_t limit, int into)
{
    la_int64_t end = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        // A bad CRC comes as a warning with the item's last block.
        if (status != ARCHIVE_OK) return result_number(reader);
        if (offset < 0 || offset > limit || static_cast<la_int64_t>(size) > limit - offset) return result_data;
        if (::lseek(into, offset, SEEK_SET) != offset ||
            !write_all(into, std::string_view(static_cast<const char*>(block), size)))
            return result_output;
        end = std::max(end, offset + static_cast<la_int64_t>(size));
    }
    // A hole at the end still counts to the item's size.
    return ::ftruncate(into, end) == 0 ? result_ok : result_output;
}

/// Copies the decoded item from the start of the unnamed file into the output file, inside the
/// kernel where it can.
bool copy_from(int decoded, int into)
{
    if (::lseek(decoded, 0, SEEK_SET) != 0) return false;
    for (;;) {
        const ssize_t n = ::copy_file_range(decoded, nullptr, into, nullptr, 64 << 20, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // Another file system, or one that cannot: through a buffer.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;
    }
    std::vector<char> block(block_size);
    for (;;) {
        ssize_t n = ::read(decoded, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!write_all(into, std::string_view(block.data(), static_cast<size_t>(n)))) return false;
    }
}

/// Writes one decoded 7z file item; 0 or result_output after its error line.
int write_item(const OutputFolder& out, const std::string& name, int decoded, archive_entry* entry, Console& console)
{
    FileDescriptor file = out.create_file(name, new_file_mode(entry));
    if (!file) {
        error_line(console, "nemohu otevrit vystupni soubor");
        return result_output;
    }
    if (!copy_from(decoded, file.get())) {
        error_line(console, "nemohu ulozit vystupni soubor");
        return result_output;
    }
    keep_attributes(file.get(), entry);
    if (!file.close()) {
        error_line(console, "nemohu uzavrit vystupni soubor");
        return result_output;
    }
    return result_ok;
}

/// Every item of the 7z archive on the open file; 0 or the result number it stopped with.
int unpack_7z_items(int fd, const fs::path& folder, Console& console, ExtractionReport& report,
                    const ExtractionLimits& limits)
{
    if (int result = check_7z_start(fd); result != result_ok) return result;
    struct stat package {};
    if (::fstat(fd, &package) != 0) return result_data;
    Utf8Names utf8;
    ArchivePtr reader(archive_read_new());
    if (!reader) return result_memory;
    archive_read_support_format_7zip(reader.get());
    if (archive_read_open_fd(reader.get(), fd, block_size) != ARCHIVE_OK) return result_number(reader.get());
    OutputFolder out(folder);
    ItemChecks checks(out, package, limits);

    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) return result_ok;
        if (status < ARCHIVE_WARN) return result_number(reader.get());
        const char* raw = archive_entry_pathname(entry);
        std::string name = raw ? raw : "";
        mode_t type = archive_entry_filetype(entry);
        bool is_folder = type == AE_IFDIR;
        while (is_folder && name.size() > 1 && name.back() == '/') name.pop_back();

        console.write("Rozbaluji " + shown_name(name));
        if (is_folder) console.write("/");
        std::string refused =
            checks.refusal(name, type, archive_entry_hardlink(entry) != nullptr, stated_size(entry));
        if (!refused.empty()) {
            console.write(" - nerozbaleno: " + refused + "\n");
            ++report.not_written;
            continue;
        }
        FileDescriptor decoded;
        if (!is_folder) {
            decoded = out.unnamed_file();
            if (!decoded) {
                error_line(console, "nemohu otevrit vystupni soubor");
                return result_output;
            }
            if (int result = decode_item(reader.get(), stated_size(entry), decoded.get()); result != result_ok) {
                if (result == result_output) error_line(console, "nemohu ulozit vystupni soubor");
                return result;
            }
        }
        out.make_parent_folders(name);
        if (is_folder) {
            out.make_folder(name);
        } else if (int result = write_item(out, name, decoded.get(), entry, console); result != result_ok) {
            return result;
        }
        ++report.written;
        console.write("\n");
    }
}

/// Streams one ZIP entry into its file, at most its stated size; why it is incomplete, or empty.
std::string write_entry(archive* reader, archive_entry* entry, const OutputFolder& out, const std::string& name)
{
    FileDescriptor file = out.create_file(name, new_file_mode(entry));
    if (!file) return creation_problem(errno);
    la_int64_t left = stated_size(entry);
    char block[block_size];
    for (;;) {
        la_ssize_t n = archive_read_data(reader, block, sizeof block);
        if (n == 0) break;
        // A CRC or size mismatch, or more data than stated: what is written stays.
        if (n < 0 || n > left) return "poskozena data, soubor je neuplny";
        if (!write_all(file.get(), std::string_view(block, static_cast<size_t>(n)))) return "soubor nelze zapsat";
        left -= n;
    }
    keep_attributes(file.get(), entry);
    if (!file.close()) return "soubor nelze zapsat";
    return {};
}

/// The sizes a package states: its items together and its largest file item.
struct PackageSizes {
    uint64_t total = 0;
    uint64_t largest = 0;
    std::string largest_name;
};

/// The package's stated sizes, read from its headers alone; nothing when it cannot be read
/// as 7z or ZIP (the methods then tell why).
std::optional<PackageSizes> package_sizes(const fs::path& package)
{
    Utf8Names utf8;
    ArchivePtr reader(archive_read_new());
    if (!reader) return std::nullopt;
    archive_read_support_format_7zip(reader.get());
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_filename(reader.get(), package.c_str(), block_size) != ARCHIVE_OK) return std::nullopt;
    PackageSizes sizes;
    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) return sizes;
        if (status < ARCHIVE_WARN) return std::nullopt;
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        const la_int64_t stated = stated_size(entry);
        const uint64_t size = static_cast<uint64_t>(std::max<la_int64_t>(stated, 0));
        sizes.total = size > UINT64_MAX - sizes.total ? UINT64_MAX : sizes.total + size;
        if (size >= sizes.largest) {
            sizes.largest = size;
            const char* raw = archive_entry_pathname(entry);
            sizes.largest_name = raw ? raw : "";
        }
    }
}

/// Why the package is not unpacked at all; empty when it fits.
std::string does_not_fit(const fs::path& package, const fs::path& folder, const ExtractionLimits& limits)
{
    std::optional<PackageSizes> sizes = package_sizes(package);
    if (!sizes) return {};
    if (sizes->largest > limits.item_cap)
        return "polozka \"" + shown_name(sizes->largest_name) + "\" je vetsi nez " + mib(limits.item_cap);
    // A 7z item is decoded beside its file before it replaces it.
    const uint64_t needed = sizes->total + sizes->largest + limits.reserve;
    const uint64_t free = OutputFolder(folder).free_bytes();
    if (needed > free)
        return "na disku neni misto: balicek potrebuje " + mib(needed) + ", volnych je " + mib(free);
    return {};
}

}  // namespace

std::string shown_name(std::string_view name)
{
    std::string shown;
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0;
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c < 0x20 || c == 0x7F || c1) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c1 ? static_cast<unsigned char>(name[++i]) : c);
            shown += escaped;
        } else {
            shown += name[i];
        }
    }
    return shown;
}

bool rozbal7z(const fs::path& package, const fs::path& folder, Console& console, ExtractionReport& report,
              const ExtractionLimits& limits)
{
    report = ExtractionReport();
    FileDescriptor file(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        error_line(console, "Nemohu otevrit soubor");
        return false;
    }
    int result = unpack_7z_items(file.get(), folder, console, report, limits);
    switch (result) {
    case result_ok:
        console.write("\nRozbaleni probehlo v poradku\n");
        report.finished = true;
        return true;
    case result_unsupported: error_line(console, "Tento archiv neni podporovan. Zkousim zalozni metodu."); break;
    case result_memory: error_line(console, "nemohu alokovat pamet"); break;
    case result_crc: error_line(console, "CRC chyba"); break;
    default: console.write("\nChyba #" + std::to_string(result) + ", zkousim zalozni metodu\n"); break;
    }
    return false;
}

void rozbalzip(const fs::path& package, const fs::path& folder, Console& console, ExtractionReport& report,
               const ExtractionLimits& limits)
{
    report = ExtractionReport();
    Utf8Names utf8;
    ArchivePtr reader(archive_read_new());
    FileDescriptor file(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!reader || !file || ::fstat(file.get(), &info) != 0 ||
        archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK ||
        archive_read_open_fd(reader.get(), file.get(), block_size) != ARCHIVE_OK) {
        console.write("Nelze otevrit archiv!\n");
        return;
    }
    OutputFolder out(folder);
    ItemChecks checks(out, info, limits);
    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) {
            console.write("nelze ziskat informace z archivu!\n");
            return;
        }
        const char* raw = archive_entry_pathname(entry);
        std::string name = raw ? raw : "";
        console.write("Soubor: \"" + shown_name(name) + "\"\n");
        mode_t type = archive_entry_filetype(entry);
        std::string refused = checks.refusal(name, type, archive_entry_hardlink(entry) != nullptr, stated_size(entry));
        if (refused.empty() && type == AE_IFDIR) {
            // One level; a missing parent shows at the files in it.
            if (out.make_folder(name)) ++report.written;
            continue;
        }
        if (refused.empty() && archive_entry_is_encrypted(entry)) refused = "zasifrovana polozka";
        if (refused.empty()) refused = write_entry(reader.get(), entry, out, name);
        if (refused.empty()) {
            ++report.written;
        } else {
            console.write("  nerozbaleno: " + refused + "\n");
            ++report.not_written;
        }
    }
    report.finished = true;
    console.write("Hotovo.\n");
}

ExtractionReport rozbalbalik(const fs::path& package, const fs::path& folder, Console& console,
                             const ExtractionLimits& limits)
{
    ExtractionReport report;
    if (std::string problem = does_not_fit(package, folder, limits); !problem.empty()) {
        error_line(console, problem + "; balicek nebyl rozbalen");
        return report;
    }
    if (!rozbal7z(package, folder, console, report, limits)) rozbalzip(package, folder, console, report, limits);
    return report;
}

}  // namespace nobrel::update
