#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/fd.hpp"
#include "util/file.hpp"

namespace tessera::util {

Status replace_file(const std::string& path, std::string_view content, mode_t mode) {
    std::string directory = path.substr(0, path.rfind('/') + 1);
    std::vector<char> temp(path.begin(), path.end());
    for (char c : std::string_view(".XXXXXX")) temp.push_back(c);
    temp.push_back('\0');
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(errno_error(errno));
    auto fail = [&](Error error) {
        ::unlink(temp.data());
        return std::unexpected(std::move(error));
    };
    if (::fchmod(fd.get(), mode) != 0) return fail(errno_error(errno));
    if (auto written = write_all(fd.get(), content); !written) return fail(written.error());
    if (::fsync(fd.get()) != 0) return fail(errno_error(errno));
    // A failing close can be the first report of a failed write.
    if (::close(fd.release()) != 0) return fail(errno_error(errno));
    if (::rename(temp.data(), path.c_str()) != 0) return fail(errno_error(errno));
    Fd dir(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return {};
}

}  // namespace tessera::util
