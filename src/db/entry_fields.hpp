#pragma once

#include <cstdint>
#include <string_view>

namespace tessera::db {

// How libalpm reads the parts of a database entry, for the readers that
// must agree with it.

// The package name of an entry path ("bash-5.2.021-1/desc"): the part
// before the first '/' without its last two '-'-separated fields (version
// and release); empty when it does not split so.
std::string_view entry_package_name(std::string_view entry_path);

// A size field (_alpm_strtoofft): digits only, fitting 64 bits; anything
// else is -1.
int64_t size_field(std::string_view text);

// A date field (_alpm_parsedate): strtoll's number when it is all of the
// text, else 0.
int64_t date_field(std::string_view text);

}  // namespace tessera::db
