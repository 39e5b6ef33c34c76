/*
 * Renders each package of a sync database as one text row, once from libalpm and once from the
 * backend's own reader and index, so that a test can compare the two lists directly.
 * libalpm_packages forks; the child calls ask_libalpm and sends the rows through a pipe, and the
 * parent splits them again. indexed_packages reads the file, builds an index in memory and walks
 * it. Both row builders use the same labels and order, so a field changed in one must change in
 * the other.
 */
#include "support/sync_packages.hpp"

#include <alpm.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "db/sync_index.hpp"
#include "db/sync_reader.hpp"
#include "support/paths.hpp"

namespace tessera::test {

namespace fs = std::filesystem;

namespace {

std::string field(const char* text) { return text != nullptr ? text : "<none>"; }
std::string field(std::optional<std::string_view> text) {
    return text ? std::string(*text) : "<none>";
}

// Each item gets its own "|", so no items give "[]", one empty item "[|]" and a and b "[a|b|]".
std::string joined(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const auto& item : items) out += item + "|";
    return out + "]";
}

std::vector<std::string> alpm_texts(alpm_list_t* list) {
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next)
        out.emplace_back(static_cast<const char*>(list->data));
    return out;
}

// libalpm holds dependencies in parsed form, so each is put back into text to compare with the
// text the index gives.
std::vector<std::string> alpm_deps(alpm_list_t* list) {
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) {
        char* text = alpm_dep_compute_string(static_cast<alpm_depend_t*>(list->data));
        out.emplace_back(text);
        std::free(text);
    }
    return out;
}

// Copies the views into strings, the type joined takes.
std::vector<std::string> view_texts(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

}  // namespace

namespace {

std::vector<std::string> ask_libalpm(const fs::path& file, const fs::path& dir) {
    fs::create_directories(dir / "db/sync");
    // The file name must match the name registered below: libalpm looks for "probe" in
    // sync/probe.db under the database path.
    fs::copy_file(file, dir / "db/sync/probe.db");
    alpm_errno_t err{};
    alpm_handle_t* handle = alpm_initialize(dir.c_str(), (dir / "db").c_str(), &err);
    EXPECT_NE(handle, nullptr) << alpm_strerror(err);
    if (handle == nullptr) return {};
    alpm_db_t* db = alpm_register_syncdb(handle, "probe", 0);
    std::vector<std::string> rows;
    for (alpm_list_t* i = alpm_db_get_pkgcache(db); i != nullptr; i = i->next) {
        auto* p = static_cast<alpm_pkg_t*>(i->data);
        rows.push_back(std::string(alpm_pkg_get_name(p)) + " " + alpm_pkg_get_version(p) +
                       " desc=" + field(alpm_pkg_get_desc(p)) + " url=" +
                       field(alpm_pkg_get_url(p)) + " file=" + field(alpm_pkg_get_filename(p)) +
                       " packager=" + field(alpm_pkg_get_packager(p)) +
                       " arch=" + field(alpm_pkg_get_arch(p)) +
                       " built=" + std::to_string(alpm_pkg_get_builddate(p)) +
                       " size=" + std::to_string(alpm_pkg_get_size(p)) +
                       " isize=" + std::to_string(alpm_pkg_get_isize(p)) +
                       " licenses=" + joined(alpm_texts(alpm_pkg_get_licenses(p))) +
                       " groups=" + joined(alpm_texts(alpm_pkg_get_groups(p))) +
                       " provides=" + joined(alpm_deps(alpm_pkg_get_provides(p))) +
                       " depends=" + joined(alpm_deps(alpm_pkg_get_depends(p))) +
                       " optdepends=" + joined(alpm_deps(alpm_pkg_get_optdepends(p))) +
                       " conflicts=" + joined(alpm_deps(alpm_pkg_get_conflicts(p))) +
                       " replaces=" + joined(alpm_deps(alpm_pkg_get_replaces(p))));
    }
    // The package pointers are not valid after this; the rows hold copies.
    alpm_release(handle);
    return rows;
}

}  // namespace

// libalpm leaks what it loaded of a database it then drops; asked in a
// child that ends without the leak check, so that the sanitizer build
// reports leaks of ours only.
std::vector<std::string> libalpm_packages(const fs::path& file) {
    // Made before the fork so that both processes know the path. The child leaves by _exit, which
    // runs no destructors, so the directory is removed once, by the parent.
    TempDir dir;
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        for (const auto& row : ask_libalpm(file, dir.path())) out += row + '\n';
        size_t done = 0;
        // A write to a pipe may take fewer bytes than asked, so the rest is sent from where it
        // stopped.
        while (done < out.size()) {
            ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[65536];
    // Ends when the child's write end closes, which needs our own copy closed first. Reading comes
    // before waitpid, as a child with more rows than the pipe holds would otherwise never finish.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    std::vector<std::string> rows;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        rows.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return rows;
}

std::vector<std::string> indexed_packages(const fs::path& file) {
    using namespace db;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file;
    auto read = read_sync_database(fd);
    ::close(fd);
    // A file the reader refuses gives no rows without failing the test here; an index that does
    // not load is a failure.
    if (!read) return {};
    // The index is finished to a string and loaded back, so the rows also cover its stored form.
    auto index = SyncIndex::from_string(read->finish({}, Verdict::Readable, ""));
    EXPECT_TRUE(index) << index.error().message;
    if (!index) return {};
    std::vector<std::string> rows;
    for (size_t i = 0; i < index->size(); ++i) {
        PackageView p = index->at(i);
        rows.push_back(std::string(p.name()) + " " + std::string(p.version()) + " desc=" +
                       field(p.text(TextField::Desc)) + " url=" + field(p.text(TextField::Url)) +
                       " file=" + field(p.text(TextField::Filename)) +
                       " packager=" + field(p.text(TextField::Packager)) +
                       " arch=" + field(p.text(TextField::Arch)) +
                       " built=" + std::to_string(p.number(NumberField::BuildDate)) +
                       " size=" + std::to_string(p.number(NumberField::CSize)) +
                       " isize=" + std::to_string(p.number(NumberField::ISize)) +
                       " licenses=" + joined(view_texts(p.list(ListField::Licenses))) +
                       " groups=" + joined(view_texts(p.list(ListField::Groups))) +
                       " provides=" + joined(view_texts(p.list(ListField::Provides))) +
                       " depends=" + joined(view_texts(p.list(ListField::Depends))) +
                       " optdepends=" + joined(view_texts(p.list(ListField::OptDepends))) +
                       " conflicts=" + joined(view_texts(p.list(ListField::Conflicts))) +
                       " replaces=" + joined(view_texts(p.list(ListField::Replaces))));
    }
    return rows;
}

}  // namespace tessera::test
