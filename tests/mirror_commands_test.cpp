/*
 * Runs the backend's mirror commands as whole processes and checks their JSON, exit codes and
 * error text. The network tests start an HttpServer on a temporary directory and pass its address
 * on the command line; the file tests pass a temporary directory as the root and build
 * etc/pacman.d beneath it. Output expected to succeed is mostly read through run_json, while
 * failures are compared by line, the headline first and the cause second. Steps within a test
 * share one directory, so later checks depend on the files that earlier ones left there.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/backend.hpp"
#include "support/http_server.hpp"
#include "support/paths.hpp"

namespace tessera::test {
namespace {

namespace fs = std::filesystem;

// The standard error of a command that must fail with nothing on standard output.
std::vector<std::string> error_lines(const ProcessResult& result) {
    // These are EXPECT checks because gtest's ASSERT macros need a function that returns void. A
    // caller therefore still gets the lines after a mismatch here.
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_EQ(result.out, "");
    return lines_of(result.err);
}

TEST(MirrorStatusCommand, FetchesOverHttp) {
    TempDir dir;
    write_text(
        dir.path() / "feed.json",
        R"({"urls":[{"url":"https://a/","active":true},{"url":"https://b/","delay":3}],"last_check":"now"})");
    HttpServer server(dir.path());
    auto good = run_json("/", {"mirror-status", "--url", server.url("/feed.json")});
    EXPECT_EQ(good["total"], 2);
    EXPECT_EQ(good["last_check"], "now");
    // Comparing the dump fixes the order of the keys as well as the values. The second mirror
    // gives just a url and a delay: its missing texts and numbers become null, but its missing
    // flags become false.
    EXPECT_EQ(
        good["mirrors"][1].dump(),
        R"({"url":"https://b/","country":null,"country_code":null,"last_sync":null,"delay":3,)"
        R"("score":null,"completion_pct":null,"active":false,"ipv4":false,"ipv6":false})");
    EXPECT_EQ(run_json("/", {"mirror-status", "--url", server.url("/redirect-feed")})["total"], 2);

    // The address comes from the environment in place of --url. Only the exit code is checked,
    // since the feed is the one already decoded above.
    auto from_setting =
        run_backend({"mirror-status"}, {"TESSERA_MIRROR_STATUS_URL=" + server.url("/feed.json")});
    EXPECT_EQ(from_setting.exit_code, 0) << from_setting.err;

    // The cause for the file redirect is libcurl's own wording, so a library that words it
    // differently changes the expected text. The body limit of 33554432 bytes is 32 * 1024 * 1024,
    // or 32 MiB.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"/status/404", "caused by: HTTP 404"},
        {"/status/503", "caused by: HTTP 503"},
        {"/status/300", "caused by: HTTP 300, a redirect without a Location header"},
        {"/redirect-file", "caused by: Protocol \"file\" not supported or disabled in libcurl"},
        {"/big", "caused by: Response body larger than 33554432 bytes"},
    };
    for (const auto& [path, cause] : failures) {
        SCOPED_TRACE(path);
        // The headline names the address that was asked for, even when the failure comes from a
        // redirect.
        EXPECT_EQ(error_lines(run_backend({"mirror-status", "--url", server.url(path)})),
                  (std::vector<std::string>{
                      "error: Failed to fetch mirror status from " + server.url(path), cause}));
    }
    auto stalled = error_lines(
        run_backend({"mirror-status", "--url", server.url("/stall"), "--timeout", "1"}));
    // The size must be asserted before the second line is indexed. The search leaves out the first
    // letter so that "Timed out" and "timed out" both match.
    ASSERT_EQ(stalled.size(), 2u);
    EXPECT_NE(stalled[1].find("imed out"), std::string::npos) << stalled[1];

    // This download succeeds and the decoding fails, so the headline says "parse" where the cases
    // above say "fetch".
    write_text(dir.path() / "bad.json", R"({"urls":[{"url":"a","url":"b"}]})");
    EXPECT_EQ(error_lines(run_backend({"mirror-status", "--url", server.url("/bad.json")})),
              (std::vector<std::string>{
                  "error: Failed to parse mirror status from " + server.url("/bad.json"),
                  "caused by: duplicate field `url`"}));
    EXPECT_EQ(error_lines(run_backend({"mirror-status", "--url", "file:///etc/passwd"})).at(0),
              "error: Invalid mirror status address 'file:///etc/passwd'");
    // The two sources exclude each other. Giving both is a usage error with exit code 2, unlike
    // the failures above, which exit with 1.
    auto both = run_backend({"mirror-status", "--url", "http://x/", "--file", "y"});
    EXPECT_EQ(both.exit_code, 2);
}

TEST(MirrorStatusCommand, ReadsASavedCopy) {
    auto real = real_data_dir();
    auto response = run_json(
        "/", {"mirror-status", "--file", (real / "mirrorstatus/2026-05-11-status.json").string()});
    // The total and the length of the array are checked separately, so a count that disagrees with
    // the list is noticed.
    EXPECT_EQ(response["total"], 1205);
    EXPECT_EQ(response["mirrors"].size(), 1205u);
}

TEST(TestMirrorCommand, ReportsTheTransfer) {
    TempDir dir;
    // The content need not be a real database, because the test looks at the transfer alone. The
    // path is where the probe lands: $repo becomes core, $arch becomes x86_64, and core.db is
    // appended.
    write_text(dir.path() / "mirror/core/os/x86_64/core.db", std::string(4096, 'x'));
    HttpServer server(dir.path());
    auto ok = run_json("/", {"test-mirror", server.url("/mirror/$repo/os/$arch")});
    EXPECT_EQ(ok["url"], server.url("/mirror/core/os/x86_64/core.db"));
    EXPECT_EQ(ok["success"], true);
    EXPECT_EQ(ok["http_status"], 200);
    EXPECT_EQ(ok["bytes_received"], 4096);
    EXPECT_EQ(ok["content_length"], 4096);
    // Timings differ from run to run, so only their type can be checked.
    EXPECT_TRUE(ok["speed"].is_number());
    EXPECT_TRUE(ok["time_to_first_byte"].is_number());
    EXPECT_EQ(ok["error"], nullptr);
    // A base address as the feed gives it.
    EXPECT_EQ(run_json("/", {"test-mirror", server.url("/mirror/")})["success"], true);

    EXPECT_EQ(run_json("/", {"test-mirror", server.url("/cl/plus/")})["content_length"], 5);
    // With no length to report, content_length is null, yet the five bytes that arrived are still
    // counted.
    auto none = run_json("/", {"test-mirror", server.url("/cl/none/")});
    EXPECT_EQ(none["content_length"], nullptr);
    EXPECT_EQ(none["bytes_received"], 5);

    // An HTTP error is a result, not a failure of the command: the JSON is still printed, with
    // success false and the status kept. A refused connection, as below, has no status at all.
    auto missing = run_json("/", {"test-mirror", server.url("/nothing/")});
    EXPECT_EQ(missing["success"], false);
    EXPECT_EQ(missing["http_status"], 404);
    EXPECT_EQ(missing["error"], "HTTP 404");
    EXPECT_EQ(missing["speed"], nullptr);  // a failed test never reports a speed

    auto refused = run_json("/", {"test-mirror", "http://127.0.0.1:1/"});
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["http_status"], nullptr);
    EXPECT_NE(refused["error"], nullptr);

    // Addresses from the page that must never be requested.
    std::string before = server.requests();
    // The two addresses built with server.url are the ones that would show up in the request log
    // if they were sent. The others could not reach this server, so for them the exit code and the
    // message are the evidence.
    for (const std::string& url :
         std::vector<std::string>{"file:///etc/passwd", "ftp://m/", server.url("/a b"),
                                  server.url("/a\nb"), "gopher://x/", ""}) {
        SCOPED_TRACE(url);
        // The "--" ends the options, so each address is taken as a plain argument whatever it
        // begins with.
        auto result = run_backend({"test-mirror", "--", url});
        EXPECT_EQ(result.exit_code, 1);
        // Finding the prefix at position 0 means the line starts with it. The rest is not
        // compared, because the address follows and one of them contains a newline.
        EXPECT_EQ(lines_of(result.err).at(0).rfind("error: Invalid mirror address '", 0), 0u)
            << result.err;
    }
    EXPECT_EQ(server.requests(), before);
}

// Sets the access and modification times to the same value. AT_SYMLINK_NOFOLLOW makes a link
// receive the time itself instead of its target. A failed assertion returns from this helper only,
// and the calling test goes on.
void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(ListMirrorsCommand, EntriesAndModificationTime) {
    TempDir dir;
    auto list = dir.path() / "etc/pacman.d/mirrorlist";
    write_text(list, "## Germany\nServer = https://a/$repo\n#Server = https://b/$repo\n");
    auto response = run_json(dir.path().string(), {"list-mirrors"});
    EXPECT_EQ(response["total"], 2);
    EXPECT_EQ(response["enabled"], 1);
    EXPECT_EQ(response["entries"][1].dump(),
              R"({"url":"https://b/$repo","enabled":false,"comment":"Germany"})");
    // The time is given in whole seconds with the fraction dropped, so 1.9 s reads as 1. Zero is a
    // real time and stays 0, while times before 1970 give null. The last case is one nanosecond
    // before the epoch: rounding it toward zero would wrongly give 0.
    for (auto [seconds, nanoseconds, expected] :
         {std::tuple{time_t{1}, 900'000'000L, json(1)}, std::tuple{time_t{0}, 0L, json(0)},
          std::tuple{time_t{-5}, 0L, json(nullptr)},
          std::tuple{time_t{-1}, 999'999'999L, json(nullptr)}}) {
        set_mtime(list, seconds, nanoseconds);
        EXPECT_EQ(run_json(dir.path().string(), {"list-mirrors"})["modified"], expected) << seconds;
    }
    // A missing list is an error, not an empty list.
    fs::remove(list);
    EXPECT_EQ(error_lines(run_in(dir.path(), {"list-mirrors"})),
              (std::vector<std::string>{"error: Failed to read mirror list " + list.string(),
                                        "caused by: No such file or directory"}));
}

TEST(SaveMirrorsCommand, ReplacesTheListKeepingBackups) {
    TempDir dir;
    auto root = dir.path().string();
    auto list = dir.path() / "etc/pacman.d/mirrorlist";
    write_text(list, "Server = https://old/$repo\n");
    std::string entries =
        R"([{"url":"https://a/$repo/os/$arch","enabled":true,"comment":"Germany"},)"
        R"({"url":"https://b/$repo/os/$arch","enabled":false,"comment":"Germany"},)"
        R"({"url":"http://c/$repo","enabled":true,"comment":null}])";
    // Returns the raw process result, so the same helper serves the saves that succeed and the
    // input that is refused.
    auto save = [&](const std::string& input) {
        write_text(dir.path() / "input.json", input);
        return run_process(save_mirrors_argv(root, dir.path() / "input.json"));
    };
    auto saved = save(entries);
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    auto response = json::parse(saved.out);
    EXPECT_EQ(response["total"], 3);
    EXPECT_EQ(response["enabled"], 2);
    ASSERT_TRUE(response["backup"].is_string());
    EXPECT_EQ(read_text(response["backup"].get<std::string>()), "Server = https://old/$repo\n");
    // The saved list must read back as the input. The third entry has no comment and must not pick
    // up "Germany" from the two before it.
    EXPECT_EQ(run_json(root, {"list-mirrors"})["entries"], json::parse(entries));

    // Only the three newest backups stay.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(save(entries).exit_code, 0);
    // Five saves have run by now, so one backup for each would make five without the pruning. They
    // may fall within the same second, so finding three also means that their names did not
    // collide.
    size_t backups = 0;
    for (const auto& e : fs::directory_iterator(list.parent_path())) {
        if (e.path().filename().string().starts_with("mirrorlist.backup.")) ++backups;
    }
    EXPECT_EQ(backups, 3u);

    // Refused input writes nothing.
    std::string before = read_text(list);
    // In turn: no JSON, not a list, no enabled entry, an address whose newline would add another
    // Server line, and a string where a boolean belongs.
    for (const std::string input :
         {"", "{}", R"([{"url":"https://a/","enabled":false}])",
          R"([{"url":"https://a/\nServer = https://evil/","enabled":true}])",
          R"([{"url":"https://a/","enabled":"yes"}])"}) {
        auto refused = save(input);
        EXPECT_EQ(refused.exit_code, 1) << input;
        EXPECT_EQ(lines_of(refused.err).at(0), "error: Invalid mirror list") << input;
    }
    EXPECT_EQ(read_text(list), before);

    // A write that fails midway leaves the old list.
    write_text(dir.path() / "input.json", entries);
    // The limit of zero lets no file grow. Ignoring XFSZ makes the write return an error instead
    // of killing the process, and an ignored signal stays ignored across exec. The input is
    // written beforehand, outside the limit.
    auto failed = run_process(
        save_mirrors_argv(root, dir.path() / "input.json", "trap '' XFSZ; ulimit -f 0; "));
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(read_text(list), before);
}

TEST(CleanupBackupsCommand, RanksByTheirOwnTimesAndNeverFollowsLinks) {
    TempDir dir;
    auto d = dir.path() / "etc/pacman.d";
    write_text(d / "mirrorlist", "Server = https://a/\n");
    write_text(d / "target-file", "must survive");
    const std::vector<std::tuple<std::string, time_t, long>> files = {
        {"mirrorlist.backup.", 1000, 0},  // the prefix alone counts
        {"mirrorlist.backup.old", 500, 0},
        {"mirrorlist.backup.ns-later", 2000, 2},  // a nanosecond decides
        {"mirrorlist.backup.ns-earlier", 2000, 1},
        {"Mirrorlist.backup.case", 9000, 0},  // not backups
        {"mirrorlist.backupx", 9000, 0},
        {"x.mirrorlist.backup.y", 9000, 0},
    };
    for (const auto& [name, seconds, ns] : files) {
        write_text(d / name, name);
        set_mtime(d / name, seconds, ns);
    }
    fs::create_directory(d / "mirrorlist.backup.dir");
    set_mtime(d / "mirrorlist.backup.dir", 1500, 0);
    // The target is given a very late time below. If the link were dated by its target it would
    // rank first and be kept; by its own time of 100 it ranks last.
    fs::create_symlink(d / "target-file", d / "mirrorlist.backup.link");
    set_mtime(d / "mirrorlist.backup.link", 100, 0);  // the link's own time, not its target's
    set_mtime(d / "target-file", 99999, 0);

    // By time the order is ns-later, ns-earlier, dir (1500), the bare prefix (1000), old (500),
    // link (100). The first two are kept and the rest are tried newest first. The directory cannot
    // be removed, so it is listed as failed and the work goes on to the others.
    auto response = run_json(dir.path().string(), {"cleanup-backups", "--keep", "2"});
    EXPECT_EQ(response["kept"],
              json({"mirrorlist.backup.ns-later", "mirrorlist.backup.ns-earlier"}));
    EXPECT_EQ(response["removed"],
              json({"mirrorlist.backup.", "mirrorlist.backup.old", "mirrorlist.backup.link"}));
    ASSERT_EQ(response["failed"].size(), 1u);
    EXPECT_EQ(response["failed"][0]["name"], "mirrorlist.backup.dir");
    EXPECT_TRUE(fs::is_directory(d / "mirrorlist.backup.dir"));
    EXPECT_EQ(read_text(d / "target-file"), "must survive");
    EXPECT_TRUE(fs::exists(d / "Mirrorlist.backup.case"));

    // Having no backups is a success with three empty lists.
    TempDir empty;
    write_text(empty.path() / "etc/pacman.d/mirrorlist", "");
    EXPECT_EQ(run_json(empty.path().string(), {"cleanup-backups"}),
              json::parse(R"({"kept":[],"removed":[],"failed":[]})"));
}

}  // namespace
}  // namespace tessera::test
