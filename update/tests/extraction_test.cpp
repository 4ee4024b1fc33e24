/*
 * Builds packages, unpacks them with rozbalbalik into a temporary program folder and compares the
 * console text, the resulting files and the returned report. A package is tried as 7z first and as
 * ZIP when that fails, so many tests run the same items through both formats and expect a
 * different text from each. The Extraction fixture keeps source, package and program folder side
 * by side; HostilePackage adds the places where an escaping file would land. Where memory or
 * another user's rights matter, the extraction runs in a forked child that sends its result back
 * through a pipe.
 */
#include "core/testing/temp_folder.h"
#include "update/output_folder.h"
#include "update/rozbalbalik.h"
#include "update/tests/packages.h"
#include "update/tests/recording_console.h"
#include "update/tests/velmor_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nobrel::update {
namespace {

namespace fs = std::filesystem;
using nobrel::testing::TempFolder;
using testing::ArchiveItem;
using testing::RecordingConsole;
using Kind = ArchiveItem::Kind;

// The second is odd, while ZIP's basic time field counts in steps of two, so an exact match after
// unpacking a ZIP cannot come from that field alone.
constexpr time_t may_2020 = 1588748889;  // 2020-05-06 07:08:09 UTC

// AddressSanitizer's shadow memory counts in a process's peak; there only the results are checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The question has an #if of its own because a compiler
// without that macro could not parse it as part of the condition above.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// In KiB, the unit of ru_maxrss on Linux. It lies below the 160 MiB item used further down, so an
// extraction that held the whole item in memory would exceed it.
constexpr long peak_limit_kib = 100 * 1024;

/// An extraction run in a child process, so that its memory can be measured alone.
struct ChildExtraction {
    std::string output;   ///< the console's text
    // Stays false when the child ends without sending anything.
    bool complete = false;
    long peak_kib = -1;   ///< the child's peak resident memory
};

/// With a user given (root only), the child runs as that user, as another trader would.
ChildExtraction extract_in_child(const fs::path& package, const fs::path& folder, ExtractionLimits limits = {},
                                 std::optional<uid_t> user = std::nullopt)
{
    int pipe_ends[2];
    // With O_CLOEXEC a program started by exec does not inherit the ends; a write end left open
    // there would keep the reader waiting.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first: once the user has changed, the process no longer has the right to
        // change its group.
        if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0)) _exit(1);
        testing::RecordingConsole console;
        ExtractionReport report = rozbalbalik(package, folder, console, limits);
        // The first byte carries the report's answer and the rest is the console text; the parent
        // splits them again after the child has ended.
        std::string text = (report.complete() ? "1" : "0") + console.output;
        for (std::string_view rest = text; !rest.empty();) {
            // A pipe may take only part of the text at once, so what was taken is removed and the
            // rest is offered again.
            ssize_t n = ::write(pipe_ends[1], rest.data(), rest.size());
            if (n <= 0) _exit(1);
            rest.remove_prefix(static_cast<size_t>(n));
        }
        // Ends the child on the spot, without exit handlers, without flushing buffers copied from
        // the parent and without returning into the test, whose temporary folder the parent still
        // needs.
        _exit(0);
    }
    ::close(pipe_ends[1]);
    // The parent's copy of the write end had to be closed first; while it was open, read would
    // never report the end of the text.
    std::string text;
    // One deadline for the whole exchange. The time left is worked out anew before each poll, so a
    // child that sends a little now and then cannot stretch it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{pipe_ends[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
        // Zero means that the child has closed its end, which is the normal way out of the loop.
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe_ends[0]);
    ::kill(pid, SIGKILL);  // gone already unless it hung
    int status = 0;
    // wait4 fills this for the one child it collects, so earlier children of the test program do
    // not count. An ended child keeps its number until then, which means the kill above cannot hit
    // another process.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ChildExtraction result;
    if (!text.empty()) {
        result.complete = text[0] == '1';
        result.output = text.substr(1);
    }
    result.peak_kib = usage.ru_maxrss;
    return result;
}

// The word struct is needed because the function stat hides the type of the same name. lstat
// describes a link itself rather than its target, and if it fails the zeroed fields are returned.
struct stat stat_of(const fs::path& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// Starts each test with an empty source and an empty program folder. The two package paths are
// only names until a test makes the files.
class Extraction : public ::testing::Test {
protected:
    Extraction()
    {
        fs::create_directories(source);
        fs::create_directories(program);
    }

    /// A file of the source folder with a modification time of its own.
    void source_file(const std::string& name, const std::string& content, mode_t mode = 0644)
    {
        fs::create_directories((source / name).parent_path());
        folder.write("source/" + name, content);
        ::chmod((source / name).c_str(), mode);
        // Access and modification time, set after the content because writing would move the
        // modification time to now.
        timespec times[2] = {{may_2020, 0}, {may_2020, 0}};
        ::utimensat(AT_FDCWD, (source / name).c_str(), times, 0);
    }

    std::string read(const std::string& name) const { return folder.read("program/" + name); }

    /// Unpacks the package into an emptied program folder, on a fresh console.
    ExtractionReport unpack_into_empty(const fs::path& package)
    {
        // Emptied before the run, not after it, so the result can still be inspected and nothing
        // from the previous format is mistaken for it.
        fs::remove_all(program);
        fs::create_directories(program);
        console = RecordingConsole();
        return rozbalbalik(package, program, console);
    }

    TempFolder folder;
    fs::path source = folder / "source";
    fs::path program = folder / "program";
    fs::path seven = folder / "package.7z";
    fs::path zip = folder / "package.zip";
    RecordingConsole console;
};

TEST(SafeNames, RefuseWhatWouldLeaveTheFolder)
{
    // What counts is ".." as a whole part of the path, so "a..b/c.." passes. "a/.." is refused
    // although it would lead back to the folder itself: the parts are judged, not the place they
    // end at.
    const std::pair<std::string, bool> cases[] = {
        {"a.txt", true}, {"data/a.txt", true}, {"data/", true}, {"./a", true}, {"a..b/c..", true},
        {"..", false}, {"../x", false}, {"data/../../x", false}, {"a/..", false}, {"/tmp/x", false}, {"", false},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(is_safe_name(name), safe) << name;
}

TEST_F(Extraction, SevenZipFolderAndFile)
{
    source_file("data/a.txt", "ahoj svete\n");
    ASSERT_TRUE(testing::make_7z(source, seven, {"data"}, {"-t7z"}));
    // 28 bytes against the 11 of the new content, so a file that was overwritten without being
    // shortened would show its old tail.
    folder.write("program/data/a.txt", "an older and longer content\n");

    rozbalbalik(seven, program, console);

    EXPECT_EQ(console.output, "Rozbaluji data/\nRozbaluji data/a.txt\n\nRozbaleni probehlo v poradku\n");
    EXPECT_TRUE(fs::is_directory(program / "data"));
    EXPECT_EQ(read("data/a.txt"), "ahoj svete\n");
    EXPECT_EQ(stat_of(program / "data/a.txt").st_mtime, may_2020);
}

TEST_F(Extraction, ZipIsTheFallback)
{
    source_file("data/a.txt", "ahoj svete\n");
    ASSERT_TRUE(testing::make_zip(source, zip, {"data"}));

    rozbalbalik(zip, program, console);

    // The first message comes from the failed 7z attempt; the listing and the closing word after
    // it are those of the ZIP attempt.
    EXPECT_EQ(console.output,
              "\nChyba #17, zkousim zalozni metodu\nSoubor: \"data/\"\nSoubor: \"data/a.txt\"\nHotovo.\n");
    EXPECT_EQ(read("data/a.txt"), "ahoj svete\n");
    EXPECT_EQ(stat_of(program / "data/a.txt").st_mtime, may_2020);
}

TEST_F(Extraction, KeepsPermissionsAndCreatesFoldersOfNames)
{
    source_file("bin/deep/run.sh", "#!/bin/sh\n", 0755);
    source_file("readonly.txt", "r\n", 0444);
    for (const bool seven_zip : {true, false}) {
        SCOPED_TRACE(seven_zip ? "7z" : "zip");
        fs::remove_all(program);
        fs::create_directories(program);
        fs::path package = seven_zip ? seven : zip;
        // Both archivers add to a package that already exists, so an older one must go first.
        fs::remove(package);
        ASSERT_TRUE(seven_zip ? testing::make_7z(source, package, {"bin/deep/run.sh", "readonly.txt"}, {"-t7z"})
                              : testing::make_zip(source, package, {"bin/deep/run.sh", "readonly.txt"}));
        // zip stores no folder entries for files named alone; the folders must be there already.
        if (!seven_zip) fs::create_directories(program / "bin/deep");

        rozbalbalik(package, program, console);

        // The mask can only be read by setting it, hence the zero and the immediate return to the
        // old value. The expected modes follow from it: under 022 the mode 0755 stays as it is,
        // under 077 it becomes 0700.
        mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(stat_of(program / "bin/deep/run.sh").st_mode & 0777, 0755u & ~mask);
        EXPECT_EQ(stat_of(program / "readonly.txt").st_mode & 0777, 0444u & ~mask);
        EXPECT_EQ(read("bin/deep/run.sh"), "#!/bin/sh\n");
    }
}

/// Sets the file mode creation mask for one test and puts the old one back afterwards.
class ScopedUmask {
public:
    // umask returns the mask it replaces, and that is kept for the destructor. The mask belongs to
    // the whole process, so it must come back even when a failed ASSERT leaves the test early.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

struct ModelessCase {
    const char* name;
    bool windows_zip;  // else a 7z package without the Unix attribute
};

// GoogleTest finds this through the type's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const ModelessCase& c, std::ostream* os) { *os << c.name; }

class WithoutUnixModes : public Extraction, public ::testing::WithParamInterface<ModelessCase> {};

// A package made on Windows says nothing of Unix permissions: the programs it replaces stay
// executable, a private file stays private, and what is new is an ordinary file.
TEST_P(WithoutUnixModes, ReplacedFilesKeepTheirModeAndNewOnesAreOrdinary)
{
    // Fixes what "ordinary" means: a new file asks for 0666 and gets 0644 under this mask.
    ScopedUmask mask(022);
    const std::vector<ArchiveItem> files = {
        {"kalmora", Kind::file, "the new kalmora\n"},
        {"velmor1", Kind::file, "the new velmor1\n"},
        {"tajne.txt", Kind::file, "new secrets\n"},
        {"novy.txt", Kind::file, "a new file\n"},
    };
    // Three different modes, so that neither a common default nor a plain copy of the executable
    // bit could meet them all: 0750 shuts out others and 0600 shuts out the group as well.
    for (const auto& [name, mode] : {std::pair<const char*, mode_t>{"kalmora", 0755}, {"velmor1", 0750}, {"tajne.txt", 0600}}) {
        folder.write(std::string("program/") + name, "old\n");
        ::chmod((program / name).c_str(), mode);
    }
    fs::path package = GetParam().windows_zip ? zip : seven;
    if (GetParam().windows_zip) {
        testing::write_windows_zip(package, files);
    } else {
        // The sources are 0755 on disk. Should their mode get into the package in spite of -mtr-,
        // novy.txt would come out as 0755 and the last check would fail.
        for (const ArchiveItem& file : files) source_file(file.name, file.content, 0755);
        ASSERT_TRUE(testing::make_7z(source, package, {"kalmora", "velmor1", "tajne.txt", "novy.txt"}, {"-t7z", "-mtr-"}));
    }

    rozbalbalik(package, program, console);

    for (const ArchiveItem& file : files) EXPECT_EQ(read(file.name), file.content) << file.name;
    // 07777 also covers the set-user, set-group and sticky bits, which 0777 would let pass unseen.
    EXPECT_EQ(stat_of(program / "kalmora").st_mode & 07777, 0755u);
    EXPECT_EQ(stat_of(program / "velmor1").st_mode & 07777, 0750u);
    EXPECT_EQ(stat_of(program / "tajne.txt").st_mode & 07777, 0600u);
    EXPECT_EQ(stat_of(program / "novy.txt").st_mode & 07777, 0644u);
}

// The names become part of the test names, where GoogleTest accepts no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Packages, WithoutUnixModes,
                         ::testing::Values(ModelessCase{"ZipMadeOnWindows", true},
                                           ModelessCase{"SevenZipWithoutTheUnixAttribute", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Extraction, AUnixModeOfThePackageStillRules)
{
    ScopedUmask mask(022);
    // The package says 0644 and the installed file has 0755, so the outcome shows which of the two
    // decides. Only a package without Unix modes falls back on the replaced file.
    source_file("kalmora", "no longer a program\n", 0644);
    folder.write("program/kalmora", "old\n");
    ::chmod((program / "kalmora").c_str(), 0755);
    ASSERT_TRUE(testing::make_7z(source, seven, {"kalmora"}, {"-t7z"}));

    rozbalbalik(seven, program, console);

    EXPECT_EQ(read("kalmora"), "no longer a program\n");
    EXPECT_EQ(stat_of(program / "kalmora").st_mode & 07777, 0644u);
}

TEST_F(Extraction, ZipEntryWithoutItsFolderIsListedButNotWritten)
{
    source_file("a/b.txt", "b\n");
    // -D leaves the folder entry out, so the package holds a/b.txt alone. The 7z way makes such
    // folders from the names; the ZIP way needs them to exist.
    ASSERT_EQ(testing::run_tool({"zip", "-q", "-D", "-r", zip.string(), "a"}, source), 0);

    rozbalbalik(zip, program, console);

    EXPECT_EQ(console.output,
              "\nChyba #17, zkousim zalozni metodu\nSoubor: \"a/b.txt\"\n  nerozbaleno: slozka neexistuje\nHotovo.\n");
    EXPECT_FALSE(fs::exists(program / "a"));
}

TEST_F(Extraction, ALockedOutputFileStopsTheSevenZipRun)
{
    source_file("a.txt", "a\n");
    source_file("z.txt", "z\n");
    source_file("kalmora", "the new program\n", 0755);
    ASSERT_TRUE(testing::make_7z(source, seven, {"a.txt", "kalmora", "z.txt"}, {"-t7z"}));
    // A running program's file cannot be opened for writing (ETXTBSY).
    fs::copy_file("/bin/sleep", program / "kalmora");
    testing::RunningProgram running(program / "kalmora", {"60"}, program);
    // Until the child has really become the program, its file could still be opened for writing
    // and the test would prove nothing.
    ASSERT_TRUE(running.wait_running());

    rozbalbalik(seven, program, console);

    const std::string error =
        "Rozbaluji kalmora\nChyba: nemohu otevrit vystupni soubor\n\nChyba #11, zkousim zalozni metodu\n"
        "Nelze otevrit archiv!\n";
    // Only the end of the text is fixed. After error 11 the same package is tried as ZIP, which a
    // 7z archive is not, hence the last line.
    ASSERT_TRUE(console.output.ends_with(error)) << console.output;
    std::string before = console.output.substr(0, console.output.size() - error.size());
    for (const char* name : {"a.txt", "z.txt"}) {
        // The order of the items inside the package is left open: a file listed before kalmora
        // must exist, and one that was not reached must not.
        bool listed_before = before.find(std::string("Rozbaluji ") + name + "\n") != std::string::npos;
        EXPECT_EQ(fs::exists(program / name), listed_before) << name;
    }
    // The locked program is still the copy of /bin/sleep, neither shortened nor replaced.
    EXPECT_EQ(fs::file_size(program / "kalmora"), fs::file_size("/bin/sleep"));
}

TEST_F(Extraction, DamagedData)
{
    const std::string content = "the one content that gets damaged\n";
    std::string damaged = content;
    damaged[0] = 'X';
    source_file("data/a.txt", content);
    source_file("data/b.txt", "b\n");
    // Copy and, for zip, -0 store the data uncompressed, so the sentence can be found in the
    // package and changed there.
    ASSERT_TRUE(testing::make_7z(source, seven, {"data/a.txt", "data/b.txt"}, {"-t7z", "-m0=Copy"}));
    ASSERT_EQ(testing::run_tool({"zip", "-q", "-0", "-D", zip.string(), "data/a.txt", "data/b.txt"}, source), 0);
    struct Case {
        fs::path package;
        std::string output;
        bool goes_on;  ///< the items after the damaged one are unpacked
    };
    const Case cases[] = {
        {seven, "Rozbaluji data/a.txt\nChyba: CRC chyba\nNelze otevrit archiv!\n", false},
        {zip, "\nChyba #17, zkousim zalozni metodu\nSoubor: \"data/a.txt\"\n  nerozbaleno: poskozena data, soubor je neuplny\n"
              "Soubor: \"data/b.txt\"\nHotovo.\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package.filename());
        std::string bytes = folder.read(c.package.filename().string());
        size_t at = bytes.find(content);
        ASSERT_NE(at, std::string::npos);
        // One byte is replaced by another, so lengths and structure still agree and only the
        // checksum can tell.
        bytes[at] = 'X';
        folder.write(c.package.filename().string(), bytes);
        fs::remove_all(program / "data");
        fs::create_directories(program / "data");
        // Old content in place of the damaged item shows whether a failed item touches the file it
        // was to replace.
        folder.write("program/data/a.txt", "old\n");
        console = RecordingConsole();

        rozbalbalik(c.package, program, console);

        EXPECT_EQ(console.output, c.output);
        if (c.goes_on) {
            // ZIP streams into the file: what came before the check stays, and the entry is named.
            EXPECT_TRUE(damaged.starts_with(read("data/a.txt"))) << read("data/a.txt");
            EXPECT_EQ(read("data/b.txt"), "b\n");
        } else {
            // 7z decodes an item whole before writing it, so the old file stays.
            EXPECT_EQ(read("data/a.txt"), "old\n");
            EXPECT_FALSE(fs::exists(program / "data/b.txt"));
        }
    }
}

TEST_F(Extraction, ResultNumbersOfPackagesThatCannotBeUnpacked)
{
    source_file("a.txt", std::string(4000, 'a'));
    ASSERT_TRUE(testing::make_7z(source, folder / "secret.7z", {"a.txt"}, {"-t7z", "-pheslo"}));
    ASSERT_TRUE(testing::make_7z(source, folder / "whole.7z", {"a.txt"}, {"-t7z"}));
    std::string whole = folder.read("whole.7z");
    // A 7z archive keeps its header at the end, so half of it begins like a valid package but can
    // no longer list its items.
    folder.write("cut.7z", whole.substr(0, whole.size() / 2));
    folder.write("text.upd", "no archive at all\n");
    // The encrypted package is listed before it fails because -p alone encrypts the data and
    // leaves the names readable. For a missing file no error number is shown, only that it could
    // not be opened.
    const std::pair<std::string, std::string> cases[] = {
        {"missing.upd", "\nChyba: Nemohu otevrit soubor\nNelze otevrit archiv!\n"},
        {"text.upd", "\nChyba #17, zkousim zalozni metodu\nNelze otevrit archiv!\n"},
        {"secret.7z", "Rozbaluji a.txt\nChyba: Tento archiv neni podporovan. Zkousim zalozni metodu.\nNelze otevrit archiv!\n"},
        {"cut.7z", "\nChyba #6, zkousim zalozni metodu\nNelze otevrit archiv!\n"},
    };
    for (const auto& [name, output] : cases) {
        console = RecordingConsole();
        rozbalbalik(folder / name, program, console);
        EXPECT_EQ(console.output, output) << name;
    }
    EXPECT_FALSE(fs::exists(program / "a.txt"));
}

TEST_F(Extraction, NamesAreShownInTheConsolesCharacterSet)
{
    source_file("\xC4\x8D" "aj.txt", "caj\n");
    ASSERT_TRUE(testing::make_7z(source, seven, {"\xC4\x8D" "aj.txt"}, {"-t7z"}));
    // The character set affects the display alone: the name is shown as "_aj.txt", while the file
    // on disk keeps its real name.
    RecordingConsole ascii("ANSI_X3.4-1968");

    rozbalbalik(seven, program, ascii);

    EXPECT_EQ(ascii.output, "Rozbaluji _aj.txt\n\nRozbaleni probehlo v poradku\n");
    EXPECT_EQ(read("\xC4\x8D" "aj.txt"), "caj\n");
}

/// Removes paths outside the test's folder that a failing test might have left.
struct RemoveAfterwards {
    std::vector<fs::path> paths;
    ~RemoveAfterwards()
    {
        std::error_code ignored;
        // The overload with an error code does not throw on failure, which matters in a
        // destructor; a path that does not exist is no error.
        for (const auto& path : paths) fs::remove_all(path, ignored);
    }
};

/// Hostile packages: whatever their names and links say, nothing lands outside the folder.
class HostilePackage : public Extraction {
protected:
    // Must exist from the start: is_empty throws for a missing folder, and the links in the tests
    // need a real target.
    HostilePackage() { fs::create_directories(outside); }

    bool wrote_outside() const
    {
        return !fs::is_empty(outside) || fs::exists(up) || fs::exists(deep) || fs::exists(absolute);
    }

    // The temporary folder's own name goes into the names of the escaping files, so that runs side
    // by side do not see each other's files in the shared temporary directory.
    std::string unique = folder.path().filename().string();
    fs::path outside = folder / "outside";
    fs::path up = folder / (unique + "-up");      // where "../x" from the program folder leads
    fs::path deep = folder / (unique + "-deep");  // and "data/../../x"
    fs::path absolute = fs::temp_directory_path() / (unique + "-absolute");
    // Declared after absolute, from which it is initialised.
    RemoveAfterwards cleanup{{absolute}};
};

TEST_F(HostilePackage, NamesAndLinksThatLeadOutAreNotFollowed)
{
    // The link comes before the file named through it: had the link been made, link/evil.txt would
    // be written into the outside folder. ok.txt stands last and shows that the refusals did not
    // end the run.
    const std::vector<ArchiveItem> items = {
        {"../" + unique + "-up", Kind::file, "up"},
        {absolute.string(), Kind::file, "absolute"},
        {"data/../../" + unique + "-deep", Kind::file, "deep"},
        {"link", Kind::link, outside.string()},
        {"link/evil.txt", Kind::file, "through the link"},
        {"ok.txt", Kind::file, "fine"},
    };
    for (const std::string format : {"7zip", "zip"}) {
        SCOPED_TRACE(format);
        fs::remove_all(program);
        fs::create_directories(program);
        fs::path package = folder / ("hostile." + format);
        testing::write_archive(package, format, items);
        console = RecordingConsole();

        rozbalbalik(package, program, console);

        EXPECT_FALSE(wrote_outside());
        EXPECT_FALSE(fs::is_symlink(program / "link")) << "no link is ever made";
        EXPECT_EQ(read("ok.txt"), "fine");
        EXPECT_TRUE(console.output.ends_with(format == "zip" ? "Hotovo.\n" : "Rozbaleni probehlo v poradku\n"))
            << console.output;
        EXPECT_NE(console.output.find("link/evil.txt"), std::string::npos) << "every item is listed";
    }
}

TEST_F(HostilePackage, LinksAlreadyInTheFolderLeadNowhereOutside)
{
    // Two links that differ only in where they lead. "real" is relative and is resolved from the
    // link's own folder, so inside stays within the program folder, while out leaves it.
    fs::create_directory_symlink(outside, program / "out");
    fs::create_directories(program / "real");
    fs::create_directory_symlink("real", program / "inside");
    const std::vector<ArchiveItem> items = {
        {"inside/kept.txt", Kind::file, "kept"},
        {"out/evil.txt", Kind::file, "evil"},
    };
    // Both formats refuse the same item in their own way: 7z stops with error 11, whereas ZIP
    // names the entry and carries on to the end.
    const std::pair<std::string, std::string> cases[] = {
        {"7zip", "Rozbaluji inside/kept.txt\nRozbaluji out/evil.txt\nChyba: nemohu otevrit vystupni soubor\n\n"
                 "Chyba #11, zkousim zalozni metodu\nNelze otevrit archiv!\n"},
        {"zip", "\nChyba #17, zkousim zalozni metodu\nSoubor: \"inside/kept.txt\"\nSoubor: \"out/evil.txt\"\n"
                "  nerozbaleno: soubor nelze vytvorit\nHotovo.\n"},
    };
    for (const auto& [format, output] : cases) {
        SCOPED_TRACE(format);
        fs::path package = folder / ("links." + format);
        testing::write_archive(package, format, items);
        // The folder is not emptied between the formats because the links must stay, so the file
        // of the first run is removed to make the second one write it again.
        fs::remove(program / "real/kept.txt");
        console = RecordingConsole();

        rozbalbalik(package, program, console);

        EXPECT_EQ(console.output, output);
        EXPECT_FALSE(wrote_outside());
        EXPECT_EQ(read("real/kept.txt"), "kept") << "a link that stays inside the folder is fine";
    }
}

TEST_F(HostilePackage, AnEntryCannotGrowPastItsStatedSize)
{
    // Two GiB of zeros in a package of about two MiB, stated as 16 bytes.
    testing::write_zip_bomb(zip, "bomb.bin", 16, 2048);
    // Makes sure the package really is small, under 4 MiB, and the two GiB arise only in
    // unpacking.
    ASSERT_LT(fs::file_size(zip), 4u << 20);

    rozbalbalik(zip, program, console);

    EXPECT_EQ(console.output, "\nChyba #17, zkousim zalozni metodu\nSoubor: \"bomb.bin\"\n"
                              "  nerozbaleno: poskozena data, soubor je neuplny\nHotovo.\n");
    // The stated 16 bytes pass a check of sizes made beforehand, so the excess has to be noticed
    // while the data is being unpacked.
    EXPECT_LE(fs::file_size(program / "bomb.bin"), 16u);
}

TEST(ShownNames, ControlCharactersAreEscaped)
{
    // A control character of two bytes, C2 9B, gives one escape, while the letter C4 8D stays as
    // it is. The literal is split before "2J" because the digit would otherwise be read as part of
    // the hexadecimal escape.
    const std::pair<std::string, std::string> cases[] = {
        {"a.txt", "a.txt"},
        {"fake\nHotovo.", "fake\\nHotovo."},
        {"cr\r\ttab", "cr\\r\\ttab"},
        {"esc\x1b[2J", "esc\\x1b[2J"},
        {"c1\xC2\x9B" "2J", "c1\\x9b2J"},
        {"\xC4\x8D" "aj", "\xC4\x8D" "aj"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(shown_name(name), shown) << name;
}

/// A package of each format with the same items.
std::vector<std::pair<std::string, fs::path>> both_formats(const TempFolder& folder, const std::vector<ArchiveItem>& items,
                                                         const std::string& name = "package")
{
    std::vector<std::pair<std::string, fs::path>> packages;
    for (const std::string format : {"7zip", "zip"}) {
        fs::path package = folder / (name + "." + format);
        // The format's name serves as the file's extension too, so the two packages do not
        // overwrite each other.
        testing::write_archive(package, format, items);
        packages.emplace_back(format, package);
    }
    return packages;
}

TEST_F(Extraction, NamesWithControlCharactersAreRefusedAndShownEscaped)
{
    const std::vector<ArchiveItem> items = {
        {"fake\nHotovo.", Kind::file, "x"},
        {"esc\x1b[2J", Kind::file, "x"},
        {"ok.txt", Kind::file, "fine"},
    };
    // The line feed in the first name is shown as a backslash and an n, so the name cannot pass
    // for a closing "Hotovo." line of its own. 7z puts the reason on the item's line, ZIP on the
    // next.
    const std::map<std::string, std::string> outputs = {
        {"7zip", "Rozbaluji fake\\nHotovo. - nerozbaleno: nazev obsahuje ridici znaky\n"
                 "Rozbaluji esc\\x1b[2J - nerozbaleno: nazev obsahuje ridici znaky\n"
                 "Rozbaluji ok.txt\n\nRozbaleni probehlo v poradku\n"},
        {"zip", "\nChyba #17, zkousim zalozni metodu\n"
                "Soubor: \"fake\\nHotovo.\"\n  nerozbaleno: nazev obsahuje ridici znaky\n"
                "Soubor: \"esc\\x1b[2J\"\n  nerozbaleno: nazev obsahuje ridici znaky\n"
                "Soubor: \"ok.txt\"\nHotovo.\n"},
    };
    for (const auto& [format, package] : both_formats(folder, items)) {
        SCOPED_TRACE(format);

        ExtractionReport report = unpack_into_empty(package);

        EXPECT_EQ(console.output, outputs.at(format));
        // The closing text is the same as after a full success; the refusals show in the report,
        // which is why complete() has to be asked.
        EXPECT_EQ(report.not_written, 2);
        EXPECT_FALSE(report.complete());
        EXPECT_EQ(read("ok.txt"), "fine");
        // Counts what lies directly in the folder: ok.txt and nothing else.
        EXPECT_EQ(std::distance(fs::directory_iterator(program), fs::directory_iterator()), 1);
    }
}

TEST_F(Extraction, TheFirstOfDuplicateNamesWins)
{
    // The second name differs only in case and is still a duplicate, even on a file system that
    // would keep both. Of three items one is written and two are refused.
    const std::vector<ArchiveItem> items = {
        {"a.txt", Kind::file, "first"},
        {"A.TXT", Kind::file, "second"},
        {"a.txt", Kind::file, "third"},
    };
    for (const auto& [format, package] : both_formats(folder, items)) {
        SCOPED_TRACE(format);

        ExtractionReport report = unpack_into_empty(package);

        EXPECT_EQ(read("a.txt"), "first");
        EXPECT_FALSE(fs::exists(program / "A.TXT"));
        EXPECT_EQ(report.written, 1);
        EXPECT_EQ(report.not_written, 2);
        size_t refusals = 0;
        // The search goes on one character past the last hit; without the step it would find the
        // same place for ever.
        for (size_t at = 0; (at = console.output.find("nerozbaleno: stejny nazev ma uz drivejsi polozka", at)) != std::string::npos; ++at)
            ++refusals;
        EXPECT_EQ(refusals, 2u) << console.output;
    }
}

TEST_F(Extraction, SpecialFilesInTheFolderAreRefusedWithoutWaiting)
{
    // Opening a FIFO for writing normally waits until someone reads from it. No one does here, so
    // an extraction that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((program / "kalmora").c_str(), 0644), 0);
    const std::vector<ArchiveItem> items = {{"kalmora", Kind::file, "the new kalmora"}, {"ok.txt", Kind::file, "fine"}};
    for (const auto& [format, package] : both_formats(folder, items)) {
        SCOPED_TRACE(format);
        // Only this file is removed between the formats, since the FIFO has to be there for both.
        fs::remove(program / "ok.txt");
        console = RecordingConsole();

        ExtractionReport report = rozbalbalik(package, program, console);

        EXPECT_NE(console.output.find("nerozbaleno: v ceste je zvlastni soubor"), std::string::npos) << console.output;
        EXPECT_TRUE(fs::is_fifo(program / "kalmora"));
        EXPECT_EQ(read("ok.txt"), "fine");
        EXPECT_EQ(report.not_written, 1);
    }
}

TEST_F(Extraction, ThePackageIsNeverUnpackedOverItself)
{
    const std::vector<ArchiveItem> items = {{"nobrelv2.upd", Kind::file, "not a package"}, {"ok.txt", Kind::file, "fine"}};
    for (const auto& [format, made] : both_formats(folder, items)) {
        SCOPED_TRACE(format);
        fs::remove_all(program);
        fs::create_directories(program);
        // The package lies in the folder under a name that one of its own items carries, so
        // writing that item would destroy the archive while it is being read.
        fs::copy_file(made, program / "nobrelv2.upd");
        const std::string bytes = read("nobrelv2.upd");
        console = RecordingConsole();

        ExtractionReport report = rozbalbalik(program / "nobrelv2.upd", program, console);

        EXPECT_NE(console.output.find("nerozbaleno: nazev rozbalovaneho balicku"), std::string::npos) << console.output;
        EXPECT_EQ(read("nobrelv2.upd"), bytes);
        EXPECT_EQ(read("ok.txt"), "fine");
        // finished and complete() answer different questions: the run reached its end, yet one
        // item was left out.
        EXPECT_TRUE(report.finished);
        EXPECT_FALSE(report.complete());
    }
}

TEST_F(Extraction, ABigItemIsStreamedNotHeldInMemory)
{
    // 160 MiB lies between two limits: under the 256 MiB allowed for an item, so it is unpacked,
    // and over the 100 MiB of permitted memory, so holding it whole would be noticed.
    constexpr uintmax_t size = uintmax_t{160} << 20;
    fs::create_directories(source);
    {
        std::ofstream sparse(source / "big.bin", std::ios::binary);
    }
    // The stream above is closed at the end of its block, and the empty file is then extended; on
    // file systems with sparse files this takes hardly any disk space.
    fs::resize_file(source / "big.bin", size);
    // Deflate looks back over a small window, so the decoder itself needs little memory and the
    // peak reflects how the item is handled.
    ASSERT_TRUE(testing::make_7z(source, seven, {"big.bin"}, {"-t7z", "-m0=Deflate", "-mx1"}));

    ChildExtraction run = extract_in_child(seven, program);

    EXPECT_EQ(run.output, "Rozbaluji big.bin\n\nRozbaleni probehlo v poradku\n");
    EXPECT_TRUE(run.complete);
    EXPECT_EQ(fs::file_size(program / "big.bin"), size);
    // If the child could not be measured the value would be zero, which would pass the limit
    // below.
    EXPECT_GT(run.peak_kib, 0);
    RecordProperty("peak_kib", static_cast<int>(run.peak_kib));
    if (!sanitized) {
        EXPECT_LT(run.peak_kib, peak_limit_kib);
    }
}

TEST_F(HostilePackage, ItemsOfAGibibyteAreRefusedBeforeAnythingIsWritten)
{
    // The size stated for the ZIP entry and the 1024 MiB it really unpacks to are the same, so
    // this refusal rests on the stated size and not on a false one.
    constexpr uint32_t gibibyte = uint32_t{1} << 30;
    testing::write_zip_bomb(zip, "bomb.bin", gibibyte, 1024);
    {
        std::ofstream sparse(source / "bomb.bin", std::ios::binary);
    }
    fs::resize_file(source / "bomb.bin", gibibyte);
    ASSERT_TRUE(testing::make_7z(source, seven, {"bomb.bin"}, {"-t7z", "-m0=Deflate", "-mx1"}));
    // The packages are made, so the big source file is no longer needed.
    fs::remove(source / "bomb.bin");
    for (const fs::path& package : {zip, seven}) {
        SCOPED_TRACE(package.filename());
        ASSERT_LT(fs::file_size(package), 2u << 20);

        ChildExtraction run = extract_in_child(package, program);

        // The same text for both formats, without the error number that otherwise introduces the
        // ZIP attempt: the refusal for size is final and the other method is not tried.
        EXPECT_EQ(run.output, "\nChyba: polozka \"bomb.bin\" je vetsi nez 256 MiB; balicek nebyl rozbalen\n");
        EXPECT_FALSE(run.complete);
        EXPECT_TRUE(fs::is_empty(program));
        EXPECT_GT(run.peak_kib, 0);
        RecordProperty("peak_kib", static_cast<int>(run.peak_kib));
        if (!sanitized) {
            EXPECT_LT(run.peak_kib, peak_limit_kib);
        }
    }
}

TEST_F(Extraction, FilesAnotherUserOwnsAreListedAsNotInstalled)
{
    // Only root may change to another user, so elsewhere the test is skipped rather than failed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t nobody = 65534;
    // The program folder as an earlier update by someone else left it: open to all, but one
    // file is not this user's to write.
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Others may pass through the temporary folder above and do anything in this one, so only the
    // rights of kalmora itself stand in the way.
    fs::permissions(program, fs::perms::all);
    folder.write("program/kalmora", "the old kalmora\n");
    const std::vector<ArchiveItem> items = {{"kalmora", Kind::file, "the new kalmora\n"}, {"ok.txt", Kind::file, "fine"}};
    for (const auto& [format, package] : both_formats(folder, items)) {
        SCOPED_TRACE(format);
        // The child reads the package as the other user and could not open it without this.
        fs::permissions(package, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::remove(program / "ok.txt");

        ChildExtraction run = extract_in_child(package, program, {}, nobody);

        EXPECT_FALSE(run.complete);
        // In a folder open to all, that user could delete kalmora and make a new file. The old
        // content shows that this way round the refusal is not taken.
        EXPECT_EQ(read("kalmora"), "the old kalmora\n");
        if (format == "zip") {
            EXPECT_THAT(run.output, ::testing::HasSubstr("Soubor: \"kalmora\"\n  nerozbaleno: pristup odepren\n"));
            EXPECT_EQ(read("ok.txt"), "fine");
            EXPECT_TRUE(run.output.ends_with("Hotovo.\n")) << run.output;
        } else {
            // 7z stops at the file it cannot open, then the ZIP attempt fails on a 7z archive.
            EXPECT_THAT(run.output, ::testing::HasSubstr("Rozbaluji kalmora\nChyba: nemohu otevrit vystupni soubor\n"));
        }
    }
}

TEST_F(HostilePackage, APackageThatDoesNotFitTheDiskIsNotUnpacked)
{
    source_file("a.txt", "a\n");
    ASSERT_TRUE(testing::make_7z(source, seven, {"a.txt"}, {"-t7z"}));
    ExtractionLimits limits;
    // 2 to the power of 62 leaves room in 64 bits for the few bytes of the package to be added
    // without overflow.
    limits.reserve = uint64_t{1} << 62;  // more than any disk has

    ExtractionReport report = rozbalbalik(seven, program, console, limits);

    // The amounts in the middle depend on the disk, so only the beginning and the end are
    // compared.
    EXPECT_TRUE(console.output.starts_with("\nChyba: na disku neni misto: balicek potrebuje ")) << console.output;
    EXPECT_TRUE(console.output.ends_with("; balicek nebyl rozbalen\n")) << console.output;
    EXPECT_FALSE(report.complete());
    EXPECT_TRUE(fs::is_empty(program));
}

}  // namespace
}  // namespace nobrel::update
