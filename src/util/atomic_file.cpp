#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/fd.hpp"
#include "util/file.hpp"

namespace tessera::util {

int replace_file(const std::string& path, std::string_view content, mode_t mode) {
    std::string directory = path.substr(0, path.rfind('/') + 1);
    std::vector<char> temp(path.begin(), path.end());
    for (char c : std::string_view(".XXXXXX")) temp.push_back(c);
    temp.push_back('\0');
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return errno;
    auto fail = [&](int err) {
        ::unlink(temp.data());
        return err;
    };
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    if (int err = write_all(fd.get(), content); err != 0) return fail(err);
    if (::fsync(fd.get()) != 0) return fail(errno);
    // A failing close can be the first report of a failed write.
    if (::close(fd.release()) != 0) return fail(errno);
    if (::rename(temp.data(), path.c_str()) != 0) return fail(errno);
    Fd dir(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return 0;
}

}  // namespace tessera::util
