/*
 * Finds running processes through /proc, kills the wanted ones and waits for them to disappear.
 * One snapshot is taken first; names are matched and descendants collected from it before the
 * first signal goes out. The waiting then reads each target's state from /proc afresh.
 */
#include "update/processes.h"

#include "core/text_file.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nobrel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Process {
    pid_t parent = 0;
    char state = '?';
    std::string executable;  ///< file name of /proc/N/exe, empty when unreadable
    std::string command;     ///< /proc/N/comm (at most 15 characters)
};

/// The parent and the state from /proc/N/stat; the command name in it may hold any character,
/// so the fields are taken after its last ")".
bool read_stat(const fs::path& folder, Process& process)
{
    std::ifstream in(folder / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // What follows the last ")" is a space, the state letter, a space and the parent's number: in
    // "42 (a) b) S 7 ..." end + 2 is the "S" and end + 4 the "7".
    size_t end = text.rfind(')');
    if (end == std::string::npos || end + 4 >= text.size()) return false;
    process.state = text[end + 2];
    try {
        process.parent = static_cast<pid_t>(std::stol(text.substr(end + 4)));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::map<pid_t, Process> list_processes(const fs::path& proc)
{
    std::map<pid_t, Process> processes;
    std::error_code error;
    for (const fs::directory_entry& item : fs::directory_iterator(proc, error)) {
        std::string number = item.path().filename().string();
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
        Process process;
        // A process may end while the folder is being walked; its stat is then unreadable and it
        // is left out.
        if (!read_stat(item.path(), process)) continue;
        std::error_code link_error;
        std::string target = fs::read_symlink(item.path() / "exe", link_error).filename().string();
        // A running program whose file was replaced shows as "name (deleted)".
        constexpr std::string_view deleted = " (deleted)";
        if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
        process.executable = link_error ? std::string() : target;
        TextFile command = read_text_file(item.path() / "comm");
        if (!command.lines.empty()) process.command = command.lines.front().text;
        processes[static_cast<pid_t>(std::stol(number))] = process;
    }
    return processes;
}

// An unreadable stat counts as gone. So does a zombie, which stays listed until its parent
// collects it but no longer runs.
bool is_gone(const fs::path& proc, pid_t pid)
{
    Process process;
    return !read_stat(proc / std::to_string(pid), process) || process.state == 'Z' || process.state == 'X';
}

}  // namespace

void end_processes_named(std::string_view name, const fs::path& proc)
{
    std::map<pid_t, Process> processes = list_processes(proc);
    // Cut to the length of comm, or a longer name could not match there when exe is unreadable.
    std::string short_name(name.substr(0, 15));
    std::vector<pid_t> targets;
    for (const auto& [pid, process] : processes) {
        bool named = process.executable.empty() ? process.command == short_name : process.executable == name;
        if (named) targets.push_back(pid);
    }
    // Every descendant, found before anyone is ended (the ended ones' children change parent).
    std::set<pid_t> chosen(targets.begin(), targets.end());
    // By index, because push_back may move the vector's storage and the children it adds must be
    // visited too. The set admits each pid once, so the loop ends.
    for (size_t i = 0; i < targets.size(); ++i) {
        for (const auto& [pid, process] : processes) {
            if (process.parent == targets[i] && chosen.insert(pid).second) targets.push_back(pid);
        }
    }
    // Removed after the walk, so that the caller's children remain targets when the caller was
    // one.
    std::erase(targets, ::getpid());
    for (pid_t pid : targets) ::kill(pid, SIGKILL);

    // One deadline shared by the targets, not two seconds for each.
    auto until = std::chrono::steady_clock::now() + 2s;
    for (pid_t pid : targets) {
        while (!is_gone(proc, pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    }
}

}  // namespace nobrel::update
