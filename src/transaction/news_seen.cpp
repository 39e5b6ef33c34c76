/*
 * Keeps the list of news items with the time each was first seen as one JSON file in the state
 * directory. Loading decodes through the field tables below, while saving goes through the model's
 * own encoder, so the field names of both have to agree. Saving writes the whole list, so a caller
 * has to pass the old items it wants to keep along with the new.
 */
#include "transaction/news_seen.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "config/paths.hpp"
#include "transaction/state_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/json_decode.hpp"

namespace tessera::transaction {

namespace {

namespace json = util::json;

// A few items of a feed of at most 8 MiB.
constexpr size_t NEWS_SEEN_LIMIT = 8u << 20;

// `link` is the one field not marked required.
constexpr json::Field<models::FirstSeenNews> ITEM_FIELDS[] = {
    json::required<&models::FirstSeenNews::title>("title"),
    json::field<&models::FirstSeenNews::link>("link"),
    json::required<&models::FirstSeenNews::first_seen>("first_seen"),
};
constexpr json::Record<models::FirstSeenNews> ITEM{"FirstSeenNews", "news items", ITEM_FIELDS};

// Takes ITEM as a template argument, so ITEM has to be defined above it.
constexpr json::Field<models::FirstSeenNewsFile> FILE_FIELDS[] = {
    json::required<&models::FirstSeenNewsFile::items, ITEM>("items"),
};
constexpr json::Record<models::FirstSeenNewsFile> FILE{"FirstSeenNewsFile", "records", FILE_FIELDS};

}  // namespace

util::Result<std::vector<models::FirstSeenNews>> load_first_seen_news(
    const util::Sysroot& sysroot) {
    std::string path = util::under(sysroot, config::NEWS_SEEN.path());
    auto text = util::read_file_in_root(sysroot, config::NEWS_SEEN.path(),
                                        fmt::format("Failed to read {}", path), NEWS_SEEN_LIMIT);
    if (!text) {
        // Only a missing file means that nothing was seen yet. Other errors are passed on, so that
        // a caller does not take an unreadable file for an empty list and save over it.
        if (text.error().code == ENOENT) return std::vector<models::FirstSeenNews>{};
        return std::unexpected(std::move(text.error()));
    }
    auto decoded = json::decode<models::FirstSeenNewsFile, FILE>(*text);
    if (!decoded)
        return std::unexpected(
            util::make_error(fmt::format("Failed to parse {}", path), std::move(decoded.error())));
    return std::move(decoded->items);
}

util::Status save_first_seen_news(const util::Sysroot& sysroot,
                                  const std::vector<models::FirstSeenNews>& items) {
    std::string path = util::under(sysroot, config::NEWS_SEEN.path());
    // `dir` has to stay open until the replacement, which names the file relative to it; `path`
    // serves only the message.
    TRY_ASSIGN(util::Fd dir, open_state_dir(sysroot));
    TRY_ASSIGN(std::string text, models::to_json_text(models::FirstSeenNewsFile{items}));
    if (auto replaced = util::replace_file_at(dir.get(), config::NEWS_SEEN.name, text + "\n");
        !replaced) {
        return std::unexpected(
            util::make_error(fmt::format("Failed to write {}", path), std::move(replaced.error())));
    }
    return {};
}

}  // namespace tessera::transaction
