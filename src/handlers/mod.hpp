#pragma once

// The command handlers, one header per command.
#include "handlers/query/list_installed.hpp"
