#include "update/rozbalbalik.h"

#include "update/output_folder.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <fcntl.h>
#include <locale.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

/// One 7z item's data, read whole before anything is written, so that a damaged item leaves
/// its old file untouched. 0 or a result number.
int read_item(archive* reader, archive_entry* entry, std::string& data)
{
    la_int64_t limit = stated_size(entry);
    char block[block_size];
    for (;;) {
        la_ssize_t n = archive_read_data(reader, block, sizeof block);
        if (n == 0) return result_ok;
        if (n < 0) return result_number(reader);
        if (static_cast<la_int64_t>(data.size()) + n > limit) return result_data;
        try {
            data.append(block, static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            return result_memory;
        }
    }
}

/// Writes one 7z file item; 0 or result_output after its error line.
int write_item(const OutputFolder& out, const std::string& name, const std::string& data, archive_entry* entry,
               Console& console)
{
    FileDescriptor file = out.create_file(name, new_file_mode(entry));
    if (!file) {
        error_line(console, "nemohu otevrit vystupni soubor");
        return result_output;
    }
    if (!write_all(file.get(), data)) {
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
int unpack_7z_items(int fd, const fs::path& folder, Console& console)
{
    if (int result = check_7z_start(fd); result != result_ok) return result;
    Utf8Names utf8;
    ArchivePtr reader(archive_read_new());
    if (!reader) return result_memory;
    archive_read_support_format_7zip(reader.get());
    if (archive_read_open_fd(reader.get(), fd, block_size) != ARCHIVE_OK) return result_number(reader.get());
    OutputFolder out(folder);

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

        console.write("Rozbaluji " + name);
        if (is_folder) console.write("/");
        std::string data;
        if (type == AE_IFREG) {
            int result = read_item(reader.get(), entry, data);
            if (result != result_ok) return result;
        }
        // Names that would leave the folder, links and special files are never written.
        bool writable = is_safe_name(name) && (is_folder || (type == AE_IFREG && !archive_entry_hardlink(entry)));
        if (writable) {
            out.make_parent_folders(name);
            if (is_folder) {
                out.make_folder(name);
            } else if (int result = write_item(out, name, data, entry, console); result != result_ok) {
                return result;
            }
        }
        console.write("\n");
    }
}

/// Streams one ZIP entry into its file, at most its stated size; a shortfall is not reported.
void write_entry(archive* reader, archive_entry* entry, const OutputFolder& out, const std::string& name)
{
    FileDescriptor file = out.create_file(name, new_file_mode(entry));
    if (!file) return;
    la_int64_t left = stated_size(entry);
    char block[block_size];
    for (;;) {
        la_ssize_t n = archive_read_data(reader, block, sizeof block);
        if (n == 0) break;
        // A CRC or size mismatch, or more data than stated: what is written stays.
        if (n < 0 || n > left) return;
        if (!write_all(file.get(), std::string_view(block, static_cast<size_t>(n)))) return;
        left -= n;
    }
    keep_attributes(file.get(), entry);
}

}  // namespace

bool rozbal7z(const fs::path& package, const fs::path& folder, Console& console)
{
    FileDescriptor file(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        error_line(console, "Nemohu otevrit soubor");
        return false;
    }
    int result = unpack_7z_items(file.get(), folder, console);
    switch (result) {
    case result_ok: console.write("\nRozbaleni probehlo v poradku\n"); return true;
    case result_unsupported: error_line(console, "Tento archiv neni podporovan. Zkousim zalozni metodu."); break;
    case result_memory: error_line(console, "nemohu alokovat pamet"); break;
    case result_crc: error_line(console, "CRC chyba"); break;
    default: console.write("\nChyba #" + std::to_string(result) + ", zkousim zalozni metodu\n"); break;
    }
    return false;
}

void rozbalzip(const fs::path& package, const fs::path& folder, Console& console)
{
    Utf8Names utf8;
    ArchivePtr reader(archive_read_new());
    if (!reader || archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK ||
        archive_read_open_filename(reader.get(), package.c_str(), block_size) != ARCHIVE_OK) {
        console.write("Nelze otevrit archiv!\n");
        return;
    }
    OutputFolder out(folder);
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
        console.write("Soubor: \"" + name + "\"\n");
        mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            out.make_folder(name);
        } else if (type == AE_IFREG && !archive_entry_hardlink(entry) && !archive_entry_is_encrypted(entry)) {
            write_entry(reader.get(), entry, out, name);
        }
    }
    console.write("Hotovo.\n");
}

void rozbalbalik(const fs::path& package, const fs::path& folder, Console& console)
{
    if (!rozbal7z(package, folder, console)) rozbalzip(package, folder, console);
}

}  // namespace nobrel::update
