#pragma once

#include <string>

namespace tessera::util {

// The running machine's architecture as uname reports it ("x86_64").
std::string machine_architecture();

}  // namespace tessera::util
