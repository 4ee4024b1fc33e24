/*
 * Builds package files for tests by three routes: child processes running 7z or zip, libarchive,
 * and ZIP bytes laid out by hand. The handmade route lets headers state sizes, checksums and host
 * systems that need not match the data. Both callers of that route fill in raw entries and pass
 * them to one writer, which assembles the whole package in memory before saving it. The tool
 * runners report failure through their return value, while the other writers throw
 * std::runtime_error.
 */
#include "update/tests/packages.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace nobrel::update::testing {
namespace {

namespace fs = std::filesystem;

// As a unique_ptr deleter, this frees the writer on every way out of write_archive, throws
// included.
struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Appends the lowest byte first and drops whatever lies above the given count: 0x04034b50 in 4
// bytes becomes 50 4B 03 04, the "PK" mark of a local header.
void little_endian(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

/// Raw Deflate output for input, flushed fully so that the same input gives the same bytes again.
std::string deflate_chunk(z_stream& stream, std::string& input, int flush)
{
    // Enough only for highly compressible input: 1 MiB gets 10485 + 1024 = 11509 bytes.
    std::string out(input.size() / 100 + 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&stream, flush);
    // Input left over means the output buffer filled up, so a truncated chunk is never returned.
    if ((status != Z_OK && status != Z_STREAM_END) || stream.avail_in != 0)
        throw std::runtime_error("deflate failed");
    out.resize(out.size() - stream.avail_out);
    return out;
}

/// One entry of a ZIP file made by hand, its bytes as stored.
struct RawZipEntry {
    std::string name;
    // Written unchanged after the name; its length becomes the compressed size field.
    std::string stored;
    uint16_t method;  // 0 stored, 8 Deflate
    uint64_t crc;
    uint64_t size;         // what it states it unpacks to
    uint16_t made_by;      // the host system in the high byte
    uint32_t attributes;   // external attributes
};

// Local headers with data and the central directory grow side by side in one pass. Entry fields
// are not checked against the data. Sizes and offsets take 4 bytes and the entry count 2, so
// larger values would be cut off.
void write_raw_zip(const fs::path& package, const std::vector<RawZipEntry>& entries)
{
    // 1 January 2020 in DOS form: year 40 in the top bits, then month and day, giving 0x5021.
    const uint64_t dos_date = ((2020 - 1980) << 9) | (1 << 5) | 1;
    std::string zip;
    std::string central;
    for (const RawZipEntry& entry : entries) {
        // The run of fields that local and central headers share in the same order, written once
        // so that the two cannot disagree.
        auto common = [&](std::string& out) {
            little_endian(out, 20, 2);  // version needed
            little_endian(out, 0, 2);   // flags
            little_endian(out, entry.method, 2);
            little_endian(out, 0, 2);  // time
            little_endian(out, dos_date, 2);
            little_endian(out, entry.crc, 4);
            little_endian(out, entry.stored.size(), 4);
            little_endian(out, entry.size, 4);
            little_endian(out, entry.name.size(), 2);
            little_endian(out, 0, 2);  // extra field
        };
        little_endian(central, 0x02014b50, 4);
        little_endian(central, entry.made_by, 2);
        common(central);
        little_endian(central, 0, 2);  // comment
        little_endian(central, 0, 2);  // disk
        little_endian(central, 0, 2);  // internal attributes
        little_endian(central, entry.attributes, 4);
        // Must be read before the local header is appended, while the size still equals the
        // position where that header will start. After a first entry "a" holding 2 bytes, the
        // second offset is 30 + 1 + 2 = 33.
        little_endian(central, zip.size(), 4);  // local header offset
        central += entry.name;
        little_endian(zip, 0x04034b50, 4);
        common(zip);
        zip += entry.name + entry.stored;
    }
    std::string end;
    little_endian(end, 0x06054b50, 4);
    little_endian(end, 0, 4);  // disks
    little_endian(end, entries.size(), 2);
    little_endian(end, entries.size(), 2);
    little_endian(end, central.size(), 4);
    // The central directory starts right after the local part, so this offset holds only while the
    // output order below stays the same.
    little_endian(end, zip.size(), 4);
    little_endian(end, 0, 2);
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    out << zip << central << end;
    if (!out) throw std::runtime_error("cannot write " + package.string());
}

}  // namespace

// Returns the tool's exit status, or -1 if it could not be started or waited for, or was ended by
// a signal. The child reports 126 for a folder it cannot enter and 127 for a program it cannot
// run. The arguments must begin with the program name, which is looked up in PATH.
int run_tool(const std::vector<std::string>& arguments, const fs::path& folder)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be flushed twice.
        if (chdir(folder.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        // execvp finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Items are resolved relative to source, since the tool runs there. A missing 7z yields false, as
// does any nonzero status. An existing package would be added to, not replaced.
bool make_7z(const fs::path& source, const fs::path& package, const std::vector<std::string>& items,
             const std::vector<std::string>& options)
{
    std::vector<std::string> arguments = {"7z", "a", "-bd", "-y"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // Made absolute before the child changes folder; a relative path would otherwise land under
    // source.
    arguments.push_back(fs::absolute(package).string());
    arguments.insert(arguments.end(), items.begin(), items.end());
    return run_tool(arguments, source) == 0;
}

bool make_zip(const fs::path& source, const fs::path& package, const std::vector<std::string>& items)
{
    std::vector<std::string> arguments = {"zip", "-q", "-r", fs::absolute(package).string()};
    arguments.insert(arguments.end(), items.begin(), items.end());
    return run_tool(arguments, source) == 0;
}

void write_archive(const fs::path& package, const std::string& format, const std::vector<ArchiveItem>& items)
{
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    if (archive_write_set_format_by_name(writer.get(), format.c_str()) != ARCHIVE_OK ||
        archive_write_open_filename(writer.get(), package.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("cannot write " + package.string());
    for (const ArchiveItem& item : items) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        // A fixed time keeps entries independent of when the test runs.
        archive_entry_set_mtime(entry.get(), 1500000000, 0);
        switch (item.kind) {
        case ArchiveItem::Kind::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            // libarchive needs the size before the header is written.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
            break;
        case ArchiveItem::Kind::folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
            break;
        case ArchiveItem::Kind::link:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            // For a link, content holds the target and no data follows the header.
            archive_entry_set_symlink(entry.get(), item.content.c_str());
            break;
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(std::string("cannot add an entry: ") + archive_error_string(writer.get()));
        if (item.kind == ArchiveItem::Kind::file && !item.content.empty())
            archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
    // Closing writes what the format puts at the end; leaving it to the deleter would lose any
    // error.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) throw std::runtime_error("cannot close " + package.string());
}

// Writes one entry that unpacks to inflated_mib MiB while its headers state stated_size. Only
// three chunks are ever compressed; the rest is repetition, so memory holds just the compressed
// form. An inflated_mib of 0 still gives 1 MiB.
void write_zip_bomb(const fs::path& package, const std::string& name, uint32_t stated_size, uint32_t inflated_mib)
{
    z_stream stream{};
    // Negative window bits select raw Deflate without the zlib header and trailer, as ZIP entries
    // require.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string zeros(1 << 20, '\0');
    std::string first = deflate_chunk(stream, zeros, Z_FULL_FLUSH);
    std::string repeated = deflate_chunk(stream, zeros, Z_FULL_FLUSH);
    std::string again = deflate_chunk(stream, zeros, Z_FULL_FLUSH);
    std::string none;
    // Finishing with no input adds only the final block, which ends the stream properly.
    std::string last = deflate_chunk(stream, none, Z_FINISH);
    deflateEnd(&stream);
    // A full flush forgets the history, so every further MiB compresses to the same bytes.
    if (repeated != again) throw std::runtime_error("Deflate chunks differ");
    std::string data = first;
    // Starts at 1 because first already holds one MiB: for 3, the data is first, two repeats and
    // last.
    for (uint32_t i = 1; i < inflated_mib; ++i) data += repeated;
    data += last;

    // Made on Unix; the CRC-32 is never reached.
    write_raw_zip(package, {{name, data, 8, 0, stated_size, 0x031E, uint32_t{0100644} << 16}});
}

// Writes every item as a plain file whatever its kind, with content uncompressed, so both size
// fields are equal.
void write_windows_zip(const fs::path& package, const std::vector<ArchiveItem>& files)
{
    std::vector<RawZipEntry> entries;
    for (const ArchiveItem& file : files) {
        // Computed from the real content, so these entries pass a reader's checksum test.
        const uint64_t crc =
            crc32(0, reinterpret_cast<const Bytef*>(file.content.data()), static_cast<uInt>(file.content.size()));
        // Stored, made on MS-DOS, with the archive attribute and no Unix mode.
        entries.push_back({file.name, file.content, 0, crc, file.content.size(), 0x0014, 0x20});
    }
    write_raw_zip(package, entries);
}

}  // namespace nobrel::update::testing
