#include "handlers/mirrors/mirror_list.hpp"

#include <cstddef>

#include "handlers/respond.hpp"
#include "system/mirror_list.hpp"
#include "util/file.hpp"

namespace tessera::handlers::mirrors {

namespace {

// save-mirrors' input is a list of entries, a few hundred kilobytes at most.
constexpr size_t INPUT_LIMIT = 16u << 20;

}  // namespace

util::Status list_mirrors(const Context& context, const NoParams&) {
    TRY_ASSIGN(auto response, system::read_mirror_list(context.sysroot));
    return respond(response);
}

util::Status save_mirrors(const Context& context, const NoParams&) {
    TRY_ASSIGN(std::string input, util::read_standard_input(INPUT_LIMIT));
    TRY_ASSIGN(auto response, system::save_mirror_list(context.sysroot, input));
    return respond(response);
}

}  // namespace tessera::handlers::mirrors
