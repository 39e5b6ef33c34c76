/*
 * Tests a mirror by downloading its core database and measuring the transfer. The given address is
 * checked, expanded by mirror_probe_url for the configured architecture, and requested once. The
 * response is filled in stages, so a test that fails midway still reports what was learned up to
 * then.
 */
#include "handlers/mirrors/test_mirror.hpp"

#include <fmt/format.h>

#include "alpm/pacman_conf.hpp"
#include "handlers/mirrors/mirror_status.hpp"
#include "handlers/respond.hpp"
#include "models/mirror.hpp"
#include "util/host.hpp"
#include "util/http.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace tessera::handlers::mirrors {

namespace {

// A mirror that does not answer this soon is down, whatever the total limit.
constexpr std::chrono::seconds CONNECT_TIMEOUT{5};

// pacman.conf's first Architecture (auto already resolved), or the machine's.
std::string configured_architecture(const util::Sysroot& sysroot) {
    // An unreadable configuration is not an error here: the machine's own architecture is enough
    // to build the address.
    auto conf = alpm::read_pacman_conf(sysroot);
    if (conf && !conf->architectures.empty()) return conf->architectures.front();
    return util::machine_architecture();
}

}  // namespace

std::string mirror_probe_url(const std::string& url, const std::string& arch) {
    std::string base = url;
    // One placeholder is enough to count as a mirror-list address. With x86_64, "$repo/os/$arch"
    // becomes "core/os/x86_64/core.db", while a base ending in "/arch" ends in
    // "/arch/core/os/x86_64/core.db".
    if (base.find("$repo") != std::string::npos || base.find("$arch") != std::string::npos) {
        base =
            util::replace_all(util::replace_all(std::move(base), "$repo", "core"), "$arch", arch);
    } else {
        // The slash is added only when missing, so a base gives the same result with or without
        // one at its end.
        if (!base.ends_with('/')) base += '/';
        base += "core/os/" + arch;
    }
    if (!base.ends_with('/')) base += '/';
    return base + "core.db";
}

util::Status test_single_mirror(const Context& context, const TestMirrorParams& params) {
    const std::string& url = params.url;
    // Tested on the address as given, before the configuration is read or anything is requested.
    if (!feeds::is_requestable_url(url)) {
        return std::unexpected(
            util::make_error(fmt::format("Invalid mirror address '{}'", util::printable(url)),
                             "only http and https addresses without spaces are tested"));
    }
    models::MirrorTestResponse response;
    response.url = mirror_probe_url(url, configured_architecture(context.sysroot));
    util::HttpRequest request{response.url};
    request.connect_timeout = CONNECT_TIMEOUT;
    request.total_timeout = params.timeout;
    auto result = util::http_get(request);
    // No HTTP answer arrived, so there is no status or timing to copy; the answer carries the
    // probe address and the error.
    if (!result) {
        response.error = result.error().message;
        return respond(response);
    }
    response.http_status = result->status;
    response.time_to_first_byte = result->time_to_first_byte;
    response.bytes_received = result->bytes_received;
    if (result->content_length)
        response.content_length = util::parse_header_number(*result->content_length);
    // Comes after the measurements are copied: a 404 is reported as "HTTP 404" together with its
    // timing and byte count.
    if (result->status < 200 || result->status > 299) {
        response.error = fmt::format("HTTP {}", result->status);
        return respond(response);
    }
    response.success = true;
    // The guard avoids dividing by zero; a transfer timed at 0 succeeds without a speed. For
    // example, 150000 bytes over a total_time of 0.5 give 300000.
    if (result->total_time > 0)
        response.speed = static_cast<double>(result->bytes_received) / result->total_time;
    return respond(response);
}

}  // namespace tessera::handlers::mirrors
