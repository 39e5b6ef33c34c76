/*
 * Checks three read-only commands that help after an upgrade: config-files, history and
 * restart-needed. The tests run the backend on a fixture system and compare its JSON with fixed
 * expectations and, where pacman knows the answer, with pacman's. For restart-needed they put a
 * hand-made process tree in place of /proc, and later start a real program whose file has been
 * deleted. Some tests unshare a mount namespace, drop capabilities, change user or write under
 * /usr/local/lib and /sys/fs/cgroup, so they need the rights to do that.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/backend.hpp"
#include "support/fixtures.hpp"
#include "support/pacman.hpp"
#include "support/paths.hpp"
#include "util/proc.hpp"
#include "util/text.hpp"

// Declared outside the namespace, as inside it the name would mean a different variable. It hands
// this process's environment to the spawned program.
extern char** environ;

namespace tessera::test {
namespace {

namespace fs = std::filesystem;

fs::path system_root() { return fixture_dir() / "after-upgrade"; }

// pacman's answer, without the "Running" line it would add to the fixture's
// log, which the history tests read.
std::vector<std::string> pacman_says(const fs::path& root, std::vector<std::string> args) {
    // Inserted in front, so the options given by the caller stay together after it.
    args.insert(args.begin(), {"--logfile", "/dev/null"});
    return pacman_lines(root, args);
}

// Root without the capabilities that let it read any directory, so that
// mode 000 keeps it out as it keeps out everyone else.
const std::vector<std::string> WITHOUT_DAC = {"setpriv",
                                              "--inh-caps=-dac_override,-dac_read_search",
                                              "--bounding-set=-dac_override,-dac_read_search"};

// "PATH KIND OWNER ORIGINAL_EXISTS DIFFERS", paths relative to the root.
std::vector<std::string> summarize_files(const json& response, const fs::path& root) {
    std::vector<std::string> lines;
    // Cuts the root off the front, so expectations do not depend on where the fixtures lie. The
    // check reports a path outside the root, which would otherwise be cut at a wrong place.
    auto relative = [&](const json& path) {
        std::string text = path.get<std::string>();
        EXPECT_TRUE(text.starts_with(root.string())) << text;
        return text.substr(root.string().size());
    };
    for (const auto& f : response["files"]) {
        std::string path = relative(f["path"]);
        std::string original = relative(f["original"]);
        // The original's name is the leftover's without its suffix, so it must be a prefix:
        // /etc/savepkg.conf for /etc/savepkg.conf.pacsave.1.
        EXPECT_TRUE(path.starts_with(original)) << path;
        // `differs` has three states: null, shown as "-", means there was no original to compare
        // with, which is not the same as equal contents.
        lines.push_back(path + " " + f["kind"].get<std::string>() + " " +
                        (f["owner"].is_null() ? "-" : f["owner"].get<std::string>()) + " " +
                        (f["original_exists"] == true ? "exists" : "missing") + " " +
                        (f["differs"].is_null() ? "-"
                         : f["differs"] == true ? "differs"
                                                : "same"));
    }
    return lines;
}

// Every path under `dir` (links not followed) with its size and time, but
// the backend's own caches, which any read command may write.
std::map<std::string, std::pair<uintmax_t, int64_t>> tree_state(const fs::path& dir) {
    std::map<std::string, std::pair<uintmax_t, int64_t>> state;
    const fs::path own_cache = dir / "var/cache/tessera";
    for (auto it =
             fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        // The cache directory is neither recorded nor entered: `continue` alone would skip its
        // entry but still descend into it.
        if (it->path() == own_cache) {
            it.disable_recursion_pending();
            continue;
        }
        // Its parent's time moves when the caches' directory is first made.
        bool parent = it->path() == own_cache.parent_path();
        // lstat describes a link itself, so links that loop or lead out of the tree are recorded
        // as they are.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // Size and modification time in nanoseconds stand for the content. The caches' parent
        // keeps its size but gets a fixed time of 0.
        state[it->path().string()] = {
            static_cast<uintmax_t>(st.st_size),
            parent ? 0 : st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
    return state;
}

TEST(ConfigFiles, WhatPacmanLeftAndWhatLiesLooseUnderEtc) {
    fs::path root = system_root();
    // Taken before the command runs and compared at the very end, to show that config-files only
    // reads.
    auto before = tree_state(root);
    auto response = run_json(root, {"config-files"});
    // Sorted by path. Not reported: the link named .pacnew, anything through
    // the loop of links or the link to "/".
    EXPECT_EQ(summarize_files(response, root),
              (std::vector<std::string>{
                  "/etc/cfgpkg.conf.pacnew pacnew cfgpkg exists differs",
                  "/etc/gone.conf.pacnew pacnew - missing -",
                  "/etc/loose.conf.pacnew pacnew - exists differs",
                  "/etc/old.conf.pacorig pacorig - exists same",
                  "/etc/origpkg.conf.pacnew pacnew origpkg exists differs",
                  "/etc/private/secret.conf.pacnew pacnew - missing -",
                  "/etc/savepkg.conf.pacsave pacsave - missing -",
                  "/etc/savepkg.conf.pacsave.1 pacsave - missing -",
              }));
    EXPECT_EQ(response["total"], 8);
    EXPECT_EQ(response["warnings"], json::array());
    for (const auto& f : response["files"]) {
        struct stat st {};
        // Fatal, because the size and time below would otherwise be compared with an untouched
        // struct. The expected values are those of the leftover file, not of its original.
        ASSERT_EQ(::lstat(f["path"].get<std::string>().c_str(), &st), 0);
        EXPECT_EQ(f["size"], st.st_size);
        EXPECT_EQ(f["modified"], st.st_mtim.tv_sec);
        // pacman as the oracle of who owns the original.
        std::string original = f["original"].get<std::string>().substr(root.string().size());
        // pacman gets the path as seen inside the root. For a file without an owner the expected
        // output is an empty list, matched here by a null owner.
        auto owner = pacman_says(root, {"-Qqo", original});
        EXPECT_EQ(f["owner"].is_null() ? std::vector<std::string>{}
                                       : std::vector<std::string>{f["owner"]},
                  owner)
            << original;
    }
    // The newest .pacsave is the second edit: pacman numbers the older one.
    EXPECT_EQ(read_text(root / "etc/savepkg.conf.pacsave"), "save=second\n");
    EXPECT_EQ(tree_state(root), before);  // nothing changed
}

TEST(ConfigFiles, NamesWhatItCouldNotSearchAndReportsTheRest) {
    // The directories closed to the command must each give a warning and must not end the run,
    // which still exits with 0.
    fs::path root = system_root();
    TempDir other;
    write_text(other.path() / "mounted.conf.pacnew", "x\n");
    // In a mount namespace of its own: a file system mounted over
    // /etc/cfgpkg and a bind mount of the same file system over
    // /etc/pacman.d, which the walk must not enter; and root without the
    // capabilities that let it into private/ (mode 000).
    std::string script = "mount -t tmpfs tessera-test " + (root / "etc/cfgpkg").string() +
                         " && mount --bind " + other.path().string() + " " +
                         (root / "etc/pacman.d").string() + " && exec \"$@\"";
    // The last "sh" becomes $0 of the script, and what is appended after it becomes "$@", which
    // the script runs in its place. The mounts belong to the new namespace and vanish with it. If
    // a mount fails, the && chain stops and the exit code makes the test fail.
    std::vector<std::string> argv = {"unshare", "-m", "sh", "-c", script, "sh"};
    argv.insert(argv.end(), WITHOUT_DAC.begin(), WITHOUT_DAC.end());
    argv.insert(argv.end(), {backend_path(), "--sysroot", root.string(), "config-files"});
    auto result = run_process(argv);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto response = json::parse(result.out);
    auto files = summarize_files(response, root);
    // One fewer than the eight of the previous test: the file in etc/private can no longer be
    // seen.
    EXPECT_EQ(files.size(), 7u);
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::string& f) {
                                return f.find("private") != std::string::npos ||
                                       f.find("mounted") != std::string::npos;
                            }),
              0);
    // The braces build an array of three strings. Its order is checked as well: cfgpkg, pacman.d,
    // private.
    EXPECT_EQ(
        response["warnings"],
        (json{"not searched: " + (root / "etc/cfgpkg").string() +
                  " is a mount point (another file system or a bind mount)",
              "not searched: " + (root / "etc/pacman.d").string() +
                  " is a mount point (another file system or a bind mount)",
              "cannot read directory " + (root / "etc/private").string() + ": Permission denied"}));
}

TEST(History, AgreesWithWhatPacmanDidOnTheFixture) {
    fs::path root = system_root();
    // The limit lies well above the eight transactions of the fixture, so the replay below starts
    // from an empty system and misses nothing.
    auto response = run_json(root, {"history", "--limit", "100"});
    std::vector<std::string> summary;
    std::map<std::string, std::string> versions;  // replayed, oldest first
    const auto& transactions = response["transactions"];
    // The answer lists the newest transaction first; walking it backwards lets each later change
    // overwrite the earlier one.
    for (auto t = transactions.rbegin(); t != transactions.rend(); ++t) {
        EXPECT_EQ((*t)["outcome"], "completed");
        std::string command = (*t)["command"];
        // Nine characters keep just the operation, as in "pacman -U", and cut off the file paths
        // that follow.
        std::string line = command.substr(0, 9) + ":";
        for (const auto& c : (*t)["changes"]) {
            line += util::concat(
                {" ", c["action"].get<std::string>(), " ", c["name"].get<std::string>()});
            // A null new version marks a removal. savepkg is installed and removed twice and so
            // ends up absent, while downpkg goes from 2.0-1 to 1.0-1 and stays.
            if (c["new_version"].is_null())
                versions.erase(c["name"]);
            else
                versions[c["name"]] = c["new_version"];
        }
        summary.push_back(line);
    }
    EXPECT_EQ(summary,
              (std::vector<std::string>{
                  "pacman -U: installed cfgpkg installed savepkg installed downpkg installed "
                  "linux installed linux-lts installed linux-firmware installed kernel-custom",
                  "pacman -U: upgraded cfgpkg",
                  "pacman -R: removed savepkg",
                  "pacman -U: installed savepkg",
                  "pacman -R: removed savepkg",
                  "pacman -U: installed origpkg",
                  "pacman -U: downgraded downpkg",
                  "pacman -U: reinstalled downpkg",
              }));
    EXPECT_EQ(response["total"], 8);
    EXPECT_EQ(response["skipped_lines"], 1);  // the run pacman refused for a file conflict
    // Replaying the log gives what pacman says is installed.
    std::map<std::string, std::string> installed;
    for (const auto& line : pacman_says(root, {"-Q"}))
        installed[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    // Both maps hold name and version, so a lost, doubled or misordered transaction that changes
    // the outcome shows up here.
    EXPECT_EQ(versions, installed);

    auto down = run_json(root, {"history", "--package", "downpkg"});
    EXPECT_EQ(down["total"], 3);
    std::vector<std::string> changes;
    for (const auto& t : down["transactions"]) {
        // The filter also applies inside a transaction: the first one installed seven packages,
        // but only the change to downpkg may be listed. The total counts the three matching
        // transactions.
        ASSERT_EQ(t["changes"].size(), 1u);
        const auto& c = t["changes"][0];
        changes.push_back(c["action"].get<std::string>() + " " + c["old_version"].dump() + " " +
                          c["new_version"].dump());
    }
    // Newest first, as answered. The dumped values keep null apart from a version in quotes: a
    // first installation has no old version.
    EXPECT_EQ(changes, (std::vector<std::string>{"reinstalled \"1.0-1\" \"1.0-1\"",
                                                 "downgraded \"2.0-1\" \"1.0-1\"",
                                                 "installed null \"2.0-1\""}));
}

TEST(RestartNeeded, TheRunningKernelsModulesAndTheKernelPackages) {
    // An empty directory stands in for /proc, so that the processes of the machine running the
    // test cannot add units or reasons to reboot.
    TempDir no_processes;
    struct Case {
        fs::path root;
        std::string release;
        bool present;
        bool reboot;
    };
    // The third release would lead from usr/lib/modules to the root's own etc, a directory that
    // exists. It must still count as absent, so a release is not followed as a path.
    const std::vector<Case> cases = {
        {system_root(), "6.1.1-arch1-1", true, false},
        {system_root(), "6.0.0-arch1-1", false, true},  // linux was upgraded since boot
        {system_root(), "../../../etc", false, true},
        // No kernel installed at all (a container): a reboot would not help.
        {fixture_dir() / "system", "6.0.0-arch1-1", false, false},
    };
    for (const auto& c : cases) {
        auto response = run_json(c.root, {"restart-needed"},
                                 {"TESSERA_KERNEL_RELEASE=" + c.release,
                                  "TESSERA_PROC=" + no_processes.path().string()});
        const auto& kernel = response["kernel"];
        EXPECT_EQ(kernel["running_release"], c.release);
        // The directory is reported as the plain join of root and release, whether or not it is
        // present.
        EXPECT_EQ(kernel["modules_dir"], (c.root / "usr/lib/modules" / c.release).string());
        EXPECT_EQ(kernel["modules_present"], c.present) << c.release;
        EXPECT_EQ(response["reboot_recommended"], c.reboot) << c.release;
        // A reason is given exactly when a reboot is recommended, and it has to name the running
        // release.
        EXPECT_EQ(response["reboot_reason"].is_null(), !c.reboot);
        if (c.reboot) {
            EXPECT_NE(response["reboot_reason"].get<std::string>().find(c.release),
                      std::string::npos);
        }
        // pacman as the oracle: the owners of every vmlinuz, and their versions.
        json expected = json::array();
        std::map<std::string, std::vector<std::string>> owners;
        // With an error code, a missing modules directory yields an empty loop where the other
        // overload would throw. The last case, with no kernel installed, relies on that.
        std::error_code ec;
        for (const auto& dir : fs::directory_iterator(c.root / "usr/lib/modules", ec)) {
            std::string vmlinuz = "/usr/lib/modules/" + dir.path().filename().string() + "/vmlinuz";
            // A directory whose vmlinuz has no owner, or that has none, adds nothing. A package
            // owning several kernels collects all their releases.
            for (const auto& owner : pacman_says(c.root, {"-Qqo", vmlinuz}))
                owners[owner].push_back(dir.path().filename().string());
        }
        for (auto& [name, releases] : owners) {
            // Directory order is unspecified, so the releases are sorted; the packages are already
            // in order of name through the map.
            std::sort(releases.begin(), releases.end());
            // pacman prints "name version"; skipping the name and one space leaves the version.
            std::string version = pacman_says(c.root, {"-Q", name}).at(0).substr(name.size() + 1);
            expected.push_back({{"name", name}, {"version", version}, {"releases", releases}});
        }
        EXPECT_EQ(kernel["packages"], expected);
        EXPECT_EQ(response["units"], json::array());
        EXPECT_EQ(response["inspected_processes"], 0);
    }
}

// Builds processes out of plain files, which makes pids, mappings and units predictable. A process
// is reported only for deleted files under /usr.
TEST(RestartNeeded, GroupsTheProcessesOfAProcTreeByUnit) {
    TempDir proc;
    auto process = [&](const std::string& pid, const std::string& maps, const std::string& cgroup) {
        write_text(proc.path() / pid / "maps", maps);
        write_text(proc.path() / pid / "comm", "prog" + pid + "\n");
        write_text(proc.path() / pid / "cgroup", cgroup);
    };
    const std::string ssl = "7f00-7f10 r-xp 00001000 fe:01 12 /usr/lib/libssl.so.3 (deleted)\n";
    const std::string sshd = "5500-5510 r-xp 00000000 fe:01 13 /usr/bin/sshd (deleted)\n";
    // libssl is mapped twice and must be listed once. The expected files are sorted, so sshd comes
    // first although its mapping stands second.
    process("100", ssl + sshd + ssl, "0::/system.slice/sshd.service\n");
    process("101", ssl, "0::/system.slice/sshd.service\n");
    // Inspected but not reported: one file is deleted but lies in /tmp, the other lies under /usr
    // but still exists.
    process("200",
            "7f00-7f10 r-xp 00000000 fe:01 14 /tmp/x (deleted)\n"
            "7f00-7f10 r-xp 00000000 fe:01 15 /usr/lib/libc.so.6\n",
            "0::/system.slice/cron.service\n");
    // The last line has no newline and must still be read. The root cgroup names no unit, which
    // gives a null unit.
    process("300", "7f00-7f10 r-xp 00000000 fe:01 16 /usr/lib/libz.so.1 (deleted)", "0::/\n");
    // A directory named maps can be found but not read as a file, so 400 counts as uninspectable.
    // 500 has no maps at all and is counted nowhere.
    fs::create_directories(proc.path() / "400" / "maps");  // cannot be read
    fs::create_directories(proc.path() / "500");           // ended meanwhile
    fs::create_directories(proc.path() / "sys");
    fs::create_symlink("100", proc.path() / "self");
    // Names of digits that no pid can have are not processes.
    for (const char* name : {"0", "2147483648", "18446744073709551615"})
        process(name, ssl, "0::/\n");

    auto response =
        run_json(system_root(), {"restart-needed"},
                 {"TESSERA_PROC=" + proc.path().string(), "TESSERA_KERNEL_RELEASE=6.1.1-arch1-1"});
    EXPECT_EQ(response["units"], json::parse(R"([
                {"unit":"sshd.service","processes":[
                  {"pid":100,"command":"prog100","files":["/usr/bin/sshd","/usr/lib/libssl.so.3"]},
                  {"pid":101,"command":"prog101","files":["/usr/lib/libssl.so.3"]}]},
                {"unit":null,"processes":[
                  {"pid":300,"command":"prog300","files":["/usr/lib/libz.so.1"]}]}])"));
    // These are 100, 101, 200 and 300; being inspected does not depend on having something to
    // report.
    EXPECT_EQ(response["inspected_processes"], 4);
    EXPECT_EQ(response["uninspectable_processes"], 1);
    EXPECT_EQ(response["uninspectable_pids"], json({400}));
}

// A tree that is no kernel's: FIFOs, links out of it and an endless file
// neither block the scan nor reach the answer.
TEST(RestartNeeded, ACraftedProcTreeIsReadBoundedAndItsLinksAreNotFollowed) {
    TempDir dir;
    auto proc = dir.path() / "proc";
    const std::string ssl = "7f00-7f10 r-xp 00001000 fe:01 12 /usr/lib/libssl.so.3 (deleted)\n";
    // Writes a complete process that would be reported. The steps below then spoil one part at a
    // time, so each result can be traced to that part.
    auto process = [&](const std::string& pid) {
        write_text(proc / pid / "maps", ssl);
        write_text(proc / pid / "comm", "prog" + pid + "\n");
        write_text(proc / pid / "cgroup", "0::/\n");
    };
    // mkfifo fails if the path exists, so the regular file goes first. With no writer, an ordinary
    // blocking open of the FIFO for reading would wait forever.
    auto fifo = [](const fs::path& path) {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    };
    process("10");
    fifo(proc / "10/maps");
    process("11");
    // Only the name is unreadable here. The process is still reported, with an empty command,
    // because its maps are intact.
    fifo(proc / "11/comm");
    process("20");
    fs::remove(proc / "20/maps");
    // /dev/zero never ends; reading through the link would not finish. The process has to be
    // listed as uninspectable.
    fs::create_symlink("/dev/zero", proc / "20/maps");
    process("30");
    write_text(dir.path() / "secret", "root:$6$hash:19000::::::\n");
    fs::remove(proc / "30/comm");
    // The command of 30 must come out empty: any text of the linked file in the answer would mean
    // the link was followed.
    fs::create_symlink(dir.path() / "secret", proc / "30/comm");
    process("40");
    // The file still begins with the valid libssl line, followed by zeros up to 4 GiB. The process
    // must be given up as a whole, not reported from the part that was read.
    fs::resize_file(proc / "40/maps", 4ull << 30);  // sparse: 4 GiB of zeros
    process("elsewhere");
    // The target is a complete process directory, but 50 is a link to it and must appear neither
    // among the units nor among the uninspectable pids.
    fs::create_symlink(proc / "elsewhere", proc / "50");
    // No pid is written with a leading zero, so this is not taken for process 1.
    process("01");

    // If the scan blocks, timeout ends it after 60 seconds with a nonzero exit code, and the test
    // fails where it would have hung.
    auto result = run_process(
        {"timeout", "60", backend_path(), "--sysroot", system_root().string(), "restart-needed"},
        {"TESSERA_PROC=" + proc.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto response = json::parse(result.out);
    EXPECT_EQ(response["units"], json::parse(R"([{"unit":null,"processes":[
                  {"pid":11,"command":"","files":["/usr/lib/libssl.so.3"]},
                  {"pid":30,"command":"","files":["/usr/lib/libssl.so.3"]}]}])"));
    EXPECT_EQ(response["uninspectable_pids"], json({10, 20, 40}));
    // These are 11 and 30, whose maps could be read; 10, 20 and 40 are listed as refused.
    EXPECT_EQ(response["inspected_processes"], 2);
}

// A process run from a copy of a program under /usr that is deleted once it
// runs, as an upgrade replaces a running program's file.
class DeletedProgram {
public:
    // Copies sleep into a new directory, starts it and deletes the copy. On failure to make the
    // directory or start the program, pid_ stays or becomes -1, so users must check pid() before
    // relying on it.
    DeletedProgram() {
        std::string pattern = "/usr/local/lib/tessera-test.XXXXXX";
        fs::create_directories("/usr/local/lib");
        // mkdtemp replaces the six X in place, so `pattern` must be a writable string and holds
        // the real path only afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) return;
        dir_ = pattern;
        file_ = dir_ / "sleep";
        fs::copy_file("/bin/sleep", file_);
        fs::permissions(file_,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        std::string program = file_.string();
        // The argument list must end in a null pointer. The 120 seconds outlast a test but let the
        // program end by itself if it is never killed.
        std::vector<char*> argv = {program.data(), const_cast<char*>("120"), nullptr};
        // posix_spawn returns once the child runs the program.
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        // Removing the directory must wait until the program has started. The kernel keeps the
        // file's contents for the running process and marks its path as "(deleted)" in maps.
        fs::remove_all(dir_);
    }
    // A copy would kill and wait for the same process a second time.
    DeletedProgram(const DeletedProgram&) = delete;
    DeletedProgram& operator=(const DeletedProgram&) = delete;
    ~DeletedProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // The directory is normally gone by now. The error code keeps a failed removal from
        // throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    pid_t pid() const { return pid_; }
    // The path the program had before it was deleted, as restart-needed is expected to report it.
    std::string file() const { return file_.string(); }

private:
    fs::path dir_;
    fs::path file_;
    // Stays -1 when no program was started, which the destructor takes as nothing to kill.
    pid_t pid_ = -1;
};

// The unit (or null) and files restart-needed reports for `pid`; "absent"
// when it is not among the processes.
std::string found(const json& response, pid_t pid) {
    for (const auto& unit : response["units"]) {
        for (const auto& p : unit["processes"]) {
            if (p["pid"] == pid)
                return unit["unit"].dump() + " " + p["command"].dump() + " " + p["files"].dump();
        }
    }
    return "absent";
}

TEST(RestartNeeded, FindsARealProcessOnADeletedCopyUnderItsUnit) {
    DeletedProgram program;
    ASSERT_GT(program.pid(), 0) << "cannot run a program copied under /usr/local/lib";
    // The braces make an array of one path, matching the `files` list in the answer.
    std::string files = json({program.file()}).dump();
    // The unit it inherited from this test, which may be none.
    auto own = util::systemd_unit(read_text("/proc/self/cgroup"));
    json own_unit = own ? json(*own) : json(nullptr);
    auto response = run_json(system_root(), {"restart-needed"});
    EXPECT_EQ(found(response, program.pid()), own_unit.dump() + " \"sleep\" " + files);

    // Moved into a unit's cgroup as systemd would start it; systemd itself
    // cannot run here.
    fs::path cgroup = fs::path("/sys/fs/cgroup/unified") /
                      ("tessera-test-" + std::to_string(program.pid()) + ".service");
    // On a hybrid layout the unified hierarchy is mounted in its own subdirectory. If that does
    // not exist, the same name is used directly under /sys/fs/cgroup.
    if (!fs::is_directory(cgroup.parent_path()))
        cgroup = fs::path("/sys/fs/cgroup") / cgroup.filename();
    std::error_code ec;
    // Without the right to create a cgroup the rest is skipped, but only after the check above has
    // run. The program is still killed, as its destructor runs on this return too.
    if (!fs::create_directory(cgroup, ec))
        GTEST_SKIP() << "cannot make a cgroup here: " << ec.message();
    // Writing a pid to cgroup.procs moves that process into the cgroup, and the directory's name,
    // ending in ".service", becomes its unit.
    write_text(cgroup / "cgroup.procs", std::to_string(program.pid()));
    response = run_json(system_root(), {"restart-needed"});
    EXPECT_EQ(found(response, program.pid()),
              "\"" + cgroup.filename().string() + "\" \"sleep\" " + files);
    ::kill(program.pid(), SIGKILL);
    ::waitpid(program.pid(), nullptr, 0);
    // A cgroup can be removed only once no live process is left in it, so the program is killed
    // and waited for first. The kernel's control files disappear with the directory.
    fs::remove(cgroup, ec);
}

// Runs the command as another user, so that a process it would otherwise report becomes one it
// cannot look into. Such a process must be named as uninspectable, not passed over in silence.
TEST(RestartNeeded, CountsTheProcessesItMayNotInspect) {
    DeletedProgram program;
    ASSERT_GT(program.pid(), 0);
    // As nobody, the maps of root's processes are closed.
    std::vector<std::string> argv = {
        "setpriv",      "--reuid=65534", "--regid=65534",        "--clear-groups",
        backend_path(), "--sysroot",     system_root().string(), "restart-needed"};
    // Still a success: processes closed to the caller limit the answer but are not an error.
    auto result = run_process(argv);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto response = json::parse(result.out);
    EXPECT_EQ(found(response, program.pid()), "absent");
    const auto& refused = response["uninspectable_pids"];
    EXPECT_NE(std::find(refused.begin(), refused.end(), program.pid()), refused.end());
    // This test process belongs to the original user as well, so it must be refused just like the
    // program it started.
    EXPECT_NE(std::find(refused.begin(), refused.end(), ::getpid()), refused.end());
    EXPECT_EQ(response["uninspectable_processes"], refused.size());
    EXPECT_GE(response["inspected_processes"], 1);  // its own, at least
}

}  // namespace
}  // namespace tessera::test
