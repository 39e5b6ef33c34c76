#pragma once

// The command handlers, one header per command (or pair of commands).
#include "handlers/cache/package_cache.hpp"
#include "handlers/config/ignored.hpp"
#include "handlers/config/schedule.hpp"
#include "handlers/config/scheduled_run.hpp"
#include "handlers/mirrors/backups.hpp"
#include "handlers/mirrors/mirror_list.hpp"
#include "handlers/mirrors/mirror_status.hpp"
#include "handlers/mirrors/test_mirror.hpp"
#include "handlers/query/check_updates.hpp"
#include "handlers/query/list_installed.hpp"
#include "handlers/query/orphans.hpp"
#include "handlers/query/package_info.hpp"
#include "handlers/query/search.hpp"
