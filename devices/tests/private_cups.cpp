/*
 * Runs a cupsd of its own for a test, with configuration, spool, logs and socket in one temporary
 * directory. Construction sweeps old directories, locks the new one, writes the configuration,
 * forks the daemon and waits until its socket answers; only then is CUPS_SERVER pointed at it.
 * Queue and job calls open their own connection to that socket. Teardown runs in the order
 * environment, process, directory, lock, and also cleans up after a start that failed halfway.
 */
#include "devices/tests/private_cups.h"

#include <cups/cups.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nobrel::devices::test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* cupsd_binary = "/usr/sbin/cupsd";
constexpr const char* system_cups_pdf_conf = "/etc/cups/cups-pdf.conf";
// Names new directories and also marks those the sweep may delete, so nothing else in the
// temporary folder should begin with it.
constexpr const char* dir_prefix = "nobrel-cups-";

void set_env(const char* name, const std::optional<std::string>& value)
{
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}

void write_file(const fs::path& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    // A failed open or write leaves the stream in a failed state; flushing here makes a full disk
    // show up before the file is used.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// A file that is missing gives an empty text, not an error, which lets error_log run before cupsd
// has written anything.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void make_dir(const fs::path& path, fs::perms perms)
{
    fs::create_directories(path);
    // The mode is set separately because the umask cuts down the mode of a newly created
    // directory. Parents made on the way, such as spool above spool/tmp, do not get it.
    fs::permissions(path, perms);
}

// A directory of an earlier run whose test process and cupsd are both gone (killed on a
// time-out, say) is no longer locked; remove it so killed runs do not pile up in /tmp.
void sweep_stale_directories(const fs::path& base)
{
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(dir_prefix, 0) != 0) continue;
        int fd = open((it->path() / "lock").c_str(), O_RDWR | O_CLOEXEC);
        // A directory without a file named lock is left alone: it may belong to a run that is
        // still setting up its lock.
        if (fd < 0) continue;
        // LOCK_NB makes a held lock fail at once instead of waiting, so directories in use by
        // parallel runs are skipped.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
        close(fd);
    }
}

// Connecting is the test, since a socket file can exist with nobody listening behind it.
bool socket_answers(const fs::path& socket_path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// A connection of our own, so a test that points CUPS_SERVER elsewhere cannot misdirect it.
Http connect_to(const fs::path& socket_path)
{
    http_t* http = httpConnect2(socket_path.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1,
                                30000, nullptr);
    if (!http) throw std::runtime_error("cannot connect to private cupsd at " + socket_path.string());
    return Http(http);
}

Ipp new_request(ipp_op_t op, const std::string& printer)
{
    Ipp request(ippNewRequest(op));
    char uri[HTTP_MAX_URI];
    if (printer.empty())
        httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/");
    else
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                         "/printers/%s", printer.c_str());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

Ipp send(http_t* http, Ipp request, const char* resource, const std::string& what)
{
    // cupsDoRequest frees the request itself, so ownership is released to it; keeping the pointer
    // would free the request twice.
    Ipp response(cupsDoRequest(http, request.release(), resource));
    // Success is a range of status codes, and a refusal can still come with a response, so the
    // status is checked and not the pointer.
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
        throw std::runtime_error(what + ": " + cupsLastErrorString());
    return response;
}

// The socket is the only Listen line, so the daemon opens no network port and cannot clash with a
// system CUPS. The optional refusal covers just CUPS-Get-Printers and asks for a user the tests do
// not log in as; other operations fall to the open Limit All section. MaxLogSize 0 turns log
// rotation off, which keeps the whole log in the one file error_log reads.
std::string cupsd_conf(const fs::path& socket_path, bool refuse_printer_list)
{
    std::string refusal;
    if (refuse_printer_list)
        refusal = "  <Limit CUPS-Get-Printers>\n"
                  "    AuthType Default\n"
                  "    Require user nobrel-nobody\n"
                  "    Order deny,allow\n"
                  "  </Limit>\n";
    return "LogLevel info\n"
           "MaxLogSize 0\n"
           "Listen " + socket_path.string() + "\n"
           "Browsing No\n"
           "BrowseLocalProtocols none\n"
           "DefaultShared No\n"
           "WebInterface No\n"
           "DefaultPolicy default\n"
           "<Location />\n"
           "  Order allow,deny\n"
           "  Allow all\n"
           "</Location>\n"
           "<Policy default>\n"
           "  JobPrivateAccess default\n"
           "  JobPrivateValues default\n"
           "  SubscriptionPrivateAccess default\n"
           "  SubscriptionPrivateValues default\n"
           + refusal +
           "  <Limit All>\n"
           "    Order deny,allow\n"
           "  </Limit>\n"
           "</Policy>\n";
}

// Every path cupsd writes to is redirected below dir, so removing that directory removes all its
// state.
std::string cups_files_conf(const fs::path& dir)
{
    auto line = [&](const char* key, const fs::path& value) {
        return std::string(key) + " " + value.string() + "\n";
    };
    return line("ServerRoot", dir / "etc") + line("RequestRoot", dir / "spool")
           + line("TempDir", dir / "spool" / "tmp") + line("CacheDir", dir / "cache")
           + line("StateDir", dir / "state") + line("Printcap", dir / "state" / "printcap")
           + line("ErrorLog", dir / "log" / "error_log")
           + line("AccessLog", dir / "log" / "access_log")
           + line("PageLog", dir / "log" / "page_log") + "FileDevice No\n";
}

// cups-pdf reads only /etc/cups/cups-pdf.conf; cupsd gets its own mount namespace in which
// this file is bound over that one, so the system file stays as it is.
std::string cups_pdf_conf(const fs::path& dir)
{
    // Out names no user and equals AnonDirName, so the output of known and anonymous users lands
    // in one flat directory, which pdf_files lists without descending.
    return "Out " + (dir / "pdf").string() + "\n"
           "AnonDirName " + (dir / "pdf").string() + "\n"
           "Spool " + (dir / "cups-pdf").string() + "\n"
           "GSTmp " + (dir / "cups-pdf" / "tmp").string() + "\n"
           "Log " + (dir / "log").string() + "\n"
           "LogType 3\n"
           "Label 0\n"
           "TitlePref 1\n";
}

}  // namespace

ScopedCupsServer::ScopedCupsServer(const std::string& server)
{
    // The old value is copied before setenv, which may invalidate the pointer from getenv. If the
    // variable was unset, previous_ stays empty and the destructor unsets it again.
    if (const char* old = std::getenv("CUPS_SERVER")) previous_ = old;
    setenv("CUPS_SERVER", server.c_str(), 1);
    // libcups caches the server name and its connection; make it read CUPS_SERVER anew.
    cupsSetServer(nullptr);
}

ScopedCupsServer::~ScopedCupsServer()
{
    set_env("CUPS_SERVER", previous_);
    cupsSetServer(nullptr);
}

PrivateCups::PrivateCups() : PrivateCups(Options{}) {}

PrivateCups::PrivateCups(Options options)
{
    // No destructor runs for an object whose constructor throws, so a daemon or directory from a
    // partial start has to be cleared here.
    try {
        start(options);
    } catch (...) {
        stop();
        throw;
    }
}

PrivateCups::~PrivateCups() { stop(); }

void PrivateCups::start(const Options& options)
{
    if (geteuid() != 0) throw std::runtime_error("a private cupsd needs root");
    const fs::path base = fs::temp_directory_path();
    sweep_stale_directories(base);

    std::string pattern = (base / (std::string(dir_prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
    // Set only once mkdtemp has succeeded, so stop never removes a directory that this object did
    // not create.
    dir_ = pattern;
    socket_ = dir_ / "cups.sock";
    // The path needs room for its closing zero byte. On Linux sun_path has 108 bytes, so 107
    // characters is the limit; /tmp/nobrel-cups-XXXXXX/cups.sock takes 33.
    if (socket_.string().size() >= sizeof(sockaddr_un{}.sun_path))
        throw std::runtime_error("socket path too long: " + socket_.string());

    // The lock is taken before it gets its final name, so a sweep never sees it unlocked.
    // cupsd inherits it: the directory counts as in use until the daemon is gone too.
    const fs::path lock_tmp = dir_ / "lock.tmp";
    // O_CLOEXEC is left out on purpose, unlike for the other descriptors here: the lock belongs to
    // the open file shared across fork and exec, and it survives the rename below.
    lock_fd_ = open(lock_tmp.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + dir_.string());
    fs::rename(lock_tmp, dir_ / "lock");

    // Filters run as lp and must reach the spool; cups-pdf writes as the job's user.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                              | fs::perms::others_read | fs::perms::others_exec);
    const auto open_dir = fs::perms::all | fs::perms::sticky_bit;
    make_dir(dir_ / "etc", fs::perms(0755));
    make_dir(dir_ / "spool" / "tmp", fs::perms(01770));
    make_dir(dir_ / "cache", fs::perms(0770));
    make_dir(dir_ / "state", fs::perms(0755));
    make_dir(dir_ / "log", fs::perms(0755));
    make_dir(dir_ / "pdf", open_dir);
    make_dir(dir_ / "cups-pdf" / "tmp", open_dir);

    const fs::path conf = dir_ / "etc" / "cupsd.conf";
    const fs::path files_conf = dir_ / "etc" / "cups-files.conf";
    const fs::path pdf_conf = dir_ / "etc" / "cups-pdf.conf";
    write_file(conf, cupsd_conf(socket_, options.refuse_printer_list));
    write_file(files_conf, cups_files_conf(dir_));
    write_file(pdf_conf, cups_pdf_conf(dir_));
    // A bind mount needs an existing target, so without the system file the child skips the mount
    // step.
    const bool bind_pdf_conf = fs::exists(system_cups_pdf_conf);

    const fs::path out_path = dir_ / "log" / "cupsd.out";
    // The copies made by dup2 do not inherit O_CLOEXEC, so output and error stay open in cupsd
    // while this descriptor closes at exec.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) throw std::runtime_error("cannot open " + out_path.string());

    // Everything the child needs is prepared here: after fork it makes little but system calls.
    const std::string conf_s = conf.string(), files_s = files_conf.string(), pdf_s = pdf_conf.string();
    // The pointers refer to the named strings above, which must live until exec. The -f option
    // keeps cupsd in the foreground, so pid_ is the daemon itself and can be signalled and waited
    // for.
    std::array<char*, 7> argv{const_cast<char*>("cupsd"), const_cast<char*>("-f"),
                              const_cast<char*>("-c"), const_cast<char*>(conf_s.c_str()),
                              const_cast<char*>("-s"), const_cast<char*>(files_s.c_str()), nullptr};
    const pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0) {
        close(out);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        auto fail = [](const char* what) {
            // The error text is fetched first because a write could change errno.
            const char* why = strerror(errno);
            (void)!write(2, what, strlen(what));
            (void)!write(2, ": ", 2);
            (void)!write(2, why, strlen(why));
            (void)!write(2, "\n", 1);
            // _exit skips the exit handlers and static destructors inherited from the test
            // process, which belong to the parent.
            _exit(127);
        };
        dup2(out, 1);
        dup2(out, 2);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        // The daemon must not outlive the test, even one killed on its time-out.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail("prctl");
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // pid reveals that case. The signal follows the thread that forked, so create the server
        // on a thread that outlives its use.
        if (getppid() != parent) _exit(1);
        if (bind_pdf_conf) {
            if (unshare(CLONE_NEWNS) != 0) fail("unshare");
            // Mounts are often shared between namespaces; without this step the bind below could
            // spread back to the host.
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount private");
            if (mount(pdf_s.c_str(), system_cups_pdf_conf, nullptr, MS_BIND, nullptr) != 0)
                fail("bind cups-pdf.conf");
        }
        execv(cupsd_binary, argv.data());
        fail("exec cupsd");
    }
    close(out);

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!socket_answers(socket_)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped and its number may be reused, so stop must not signal it.
            pid_ = -1;
            throw std::runtime_error("private cupsd exited at start:\n" + error_log());
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("private cupsd did not answer:\n" + error_log());
        std::this_thread::sleep_for(20ms);
    }
    // Comes last, so a failed start leaves CUPS_SERVER untouched.
    server_.emplace(socket_.string());
}

// Each step checks its own member, so this works after a start that stopped at any point, and a
// second call has no process left to signal.
void PrivateCups::stop() noexcept
{
    server_.reset();
    if (pid_ > 0) {
        // SIGTERM lets cupsd stop its filters and backends; SIGKILL if it hangs.
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        int status = 0;
        // Zero means the child is still running; its pid or an error ends the loop. Polling lets
        // the ten second limit apply, after which the blocking wait is short because SIGKILL
        // cannot be ignored.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        // Removed while the lock is still held, so a sweep in another run does not delete the same
        // tree at the same time.
        fs::remove_all(dir_, ignored);
    }
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
}

// The name is looked up once and kept in model_, since listing all models is needed only for the
// first queue.
std::string PrivateCups::pdf_model()
{
    if (model_) return *model_;
    Http http = connect_to(socket_);
    Ipp request = new_request(IPP_OP_CUPS_GET_PPDS, "");
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "ppd-name");
    Ipp response = send(http.get(), std::move(request), "/", "CUPS-Get-PPDs");
    std::vector<std::string> names;
    ipp_t* ppds = response.get();
    for (ipp_attribute_t* a = ippFirstAttribute(ppds); a; a = ippNextAttribute(ppds))
        if (ippGetName(a) && std::strcmp(ippGetName(a), "ppd-name") == 0)
            names.emplace_back(ippGetString(a, 0, nullptr));
    // The model without options leaves file naming to our cups-pdf.conf.
    for (const char* wanted : {"/CUPS-PDF_noopt.ppd", "/CUPS-PDF_opt.ppd"}) {
        // The outer loop goes by preference, so the model without options wins even if the server
        // lists the other one first.
        auto it = std::find_if(names.begin(), names.end(),
                               [&](const std::string& n) { return n.ends_with(wanted); });
        if (it != names.end()) return *(model_ = *it);
    }
    throw std::runtime_error("no cups-pdf model found; is printer-driver-cups-pdf installed?");
}

void PrivateCups::add_pdf_printer(const std::string& name)
{
    const std::string model = pdf_model();
    Http http = connect_to(socket_);
    Ipp request = new_request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "ppd-name", nullptr, model.c_str());
    ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, "cups-pdf:/");
    // A new CUPS queue starts out stopped and rejecting jobs; this and the state below make it
    // ready to print.
    ippAddBoolean(request.get(), IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    ippAddInteger(request.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    // The default renderer (Ghostscript) turns text into Type 3 glyphs that pdftotext cannot
    // read back; pdftocairo keeps the fonts and their Unicode mapping.
    ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, "pdftops-renderer-default", nullptr,
                 "pdftocairo");
    send(http.get(), std::move(request), "/admin/", "adding printer " + name);
}

void PrivateCups::set_default(const std::string& name)
{
    Http http = connect_to(socket_);
    send(http.get(), new_request(IPP_OP_CUPS_SET_DEFAULT, name), "/admin/", "setting default " + name);
}

// Counts the active jobs of all users and queues. True means only that none is left: a cancelled
// or aborted job also ends the wait, and a call before any job is submitted returns at once.
bool PrivateCups::wait_until_idle(std::chrono::seconds limit)
{
    Http http = connect_to(socket_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        cups_job_t* jobs = nullptr;
        int count = cupsGetJobs2(http.get(), &jobs, nullptr, 0, CUPS_WHICHJOBS_ACTIVE);
        cupsFreeJobs(count, jobs);
        if (count < 0) throw std::runtime_error(std::string("Get-Jobs: ") + cupsLastErrorString());
        if (count == 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

std::vector<fs::path> PrivateCups::pdf_files() const
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(pdf_directory()))
        if (entry.is_regular_file() && entry.path().extension() == ".pdf")
            files.push_back(entry.path());
    // Directory order is unspecified; sorting gives tests stable positions.
    std::sort(files.begin(), files.end());
    return files;
}

std::string PrivateCups::error_log() const
{
    // cupsd.out comes first because it holds what was printed before the daemon opened its log,
    // including a failed mount or exec in the child.
    return read_file(dir_ / "log" / "cupsd.out") + read_file(dir_ / "log" / "error_log");
}

}  // namespace nobrel::devices::test_support
