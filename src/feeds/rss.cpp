/*
 * Reads an RSS feed with expat in two stages. The handlers first collect the raw text of known
 * item children into a Reading, guided by the nesting depth: rss is 1, channel 2, item 3 and its
 * fields 4. After the parse, read_rss cleans the fields, parses the dates and sorts the items. An
 * item without a title or a usable date is skipped with a warning and does not fail the feed. A
 * DOCTYPE or a wrong root element stops the parse at once.
 */
#include "feeds/rss.hpp"

#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "feeds/html_text.hpp"
#include "util/time.hpp"

namespace tessera::feeds {

namespace {

// Expat joins an element's namespace and local name with this.
constexpr char NS_SEPARATOR = '\x01';
constexpr std::string_view DUBLIN_CORE = "http://purl.org/dc/elements/1.1/";

// The values index RawItem::fields, and ITEM_FIELDS is their count, so it must stay last.
enum ItemField { TITLE, LINK, DATE, DESCRIPTION, AUTHOR, CREATOR, ITEM_FIELDS };

struct RawItem {
    std::array<std::optional<std::string>, ITEM_FIELDS> fields;
};

// What the element handlers keep while expat reads: the nesting, the items
// so far, and why reading stopped, when the handlers stopped it.
struct Reading {
    XML_Parser parser = nullptr;
    int depth = 0;
    bool in_channel = false;
    bool saw_channel = false;
    bool in_item = false;
    int field = -1;  // the child of the item being read, or -1
    std::string text;
    std::vector<RawItem> items;
    std::optional<std::string> refusal;

    // Stopping makes XML_Parse report an error, and read_rss then returns this reason instead of
    // expat's. Expat may still deliver a callback after the stop, so the first reason is kept.
    void refuse(std::string reason) {
        if (!refusal) refusal = std::move(reason);
        XML_StopParser(parser, XML_FALSE);
    }
};

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// "feed (http://www.w3.org/2005/Atom)" or "html".
std::string display_name(std::string_view name) {
    size_t split = name.find(NS_SEPARATOR);
    if (split == std::string_view::npos) return std::string(name);
    return fmt::format("{} ({})", name.substr(split + 1), name.substr(0, split));
}

int field_of(std::string_view name) {
    if (name == "title") return TITLE;
    if (name == "link") return LINK;
    if (name == "pubDate") return DATE;
    if (name == "description") return DESCRIPTION;
    if (name == "author") return AUTHOR;
    // The 8 is the separator plus the seven letters of "creator". The literal is in two parts
    // because in "\x01creator" the 'c' would be read as a further hex digit.
    if (name.size() == DUBLIN_CORE.size() + 8 && name.starts_with(DUBLIN_CORE) &&
        name.substr(DUBLIN_CORE.size()) ==
            "\x01"
            "creator") {
        return CREATOR;
    }
    return -1;
}

void XMLCALL on_start(void* data, const XML_Char* name_text, const XML_Char**) {
    auto& r = *static_cast<Reading*>(data);
    std::string_view name(name_text);
    // Counted before the tests, so depth is that of the element being opened.
    ++r.depth;
    if (r.depth == 1 && name != "rss") {
        r.refuse(fmt::format("not an RSS feed: the root element is <{}>", display_name(name)));
    } else if (r.depth == 2 && name == "channel") {
        r.in_channel = true;
        r.saw_channel = true;
    } else if (r.depth == 3 && r.in_channel && name == "item") {
        r.in_item = true;
        r.items.emplace_back();
    } else if (r.depth == 4 && r.in_item) {
        // Unknown children give -1, which makes on_text ignore their content. Deeper elements
        // change neither field nor text, so the words inside them join the field around them.
        r.field = field_of(name);
        r.text.clear();
    }
}

void XMLCALL on_end(void* data, const XML_Char*) {
    auto& r = *static_cast<Reading*>(data);
    if (r.depth == 4 && r.field >= 0) {
        // The first of each field counts.
        auto& slot = r.items.back().fields[static_cast<size_t>(r.field)];
        // The text of a repeated field is left in r.text and cleared when the next child starts.
        if (!slot) slot = std::move(r.text);
        r.field = -1;
    } else if (r.depth == 3) {
        r.in_item = false;
    } else if (r.depth == 2) {
        r.in_channel = false;
    }
    // Lowered last, so the tests above see the depth of the element being closed, matching
    // on_start.
    --r.depth;
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    auto& r = *static_cast<Reading*>(data);
    // Expat may deliver one stretch of text in several calls, so it is appended. White space
    // between fields is dropped, as field is -1 there.
    if (r.field >= 0 && r.depth >= 4) r.text.append(text, static_cast<size_t>(length));
}

void XMLCALL on_doctype(void* data, const XML_Char* name, const XML_Char*, const XML_Char*, int) {
    static_cast<Reading*>(data)->refuse(fmt::format(
        "a DOCTYPE declaration ({}) is refused: feeds are read without DTDs and entities", name));
}

// Such declarations stand inside a DOCTYPE, which on_doctype refuses already; this holds the rule
// on its own.
void XMLCALL on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Reading*>(data)->refuse("entity declarations are refused");
}

// Absent, empty and blank text all become null, so callers test for one case.
std::optional<std::string> non_empty(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    std::string collapsed = collapse_space(*text);
    if (collapsed.empty()) return std::nullopt;
    return collapsed;
}

}  // namespace

util::Result<Feed> read_rss(std::string_view text) {
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, NS_SEPARATOR));
    if (!parser) return util::failure("Failed to start the XML parser");
    Reading reading;
    reading.parser = parser.get();
    // The handlers get this address as their data, so reading must stay in place until the last
    // XML_Parse.
    XML_SetUserData(parser.get(), &reading);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
    XML_SetEntityDeclHandler(parser.get(), on_entity);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // Expat takes a length in an int.
    constexpr size_t PIECE = 1u << 30;
    // Runs at least once, so empty input still gets a final call and expat's error. A text of 2^30
    // + 5 bytes goes in as a piece of 2^30, not final, and a final one of 5.
    do {
        size_t size = std::min(text.size(), PIECE);
        bool last = size == text.size();
        if (XML_Parse(parser.get(), text.data(), static_cast<int>(size),
                      last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            if (reading.refusal) return util::failure(*reading.refusal);
            // Expat counts columns from 0 and lines from 1, hence the + 1 on the column alone.
            return util::failure(fmt::format("{} at line {}, column {}",
                                             XML_ErrorString(XML_GetErrorCode(parser.get())),
                                             XML_GetCurrentLineNumber(parser.get()),
                                             XML_GetCurrentColumnNumber(parser.get()) + 1));
        }
        text.remove_prefix(size);
    } while (!text.empty());
    if (!reading.saw_channel) return util::failure("not an RSS feed: <rss> holds no <channel>");
    Feed feed;
    size_t position = 0;
    for (auto& raw : reading.items) {
        // Counts skipped items too, so the number in the warning is the item's place in the feed.
        ++position;
        auto& fields = raw.fields;
        auto title = non_empty(std::move(fields[TITLE]));
        if (!title) {
            feed.warnings.push_back(fmt::format("news item {} has no title; skipped", position));
            continue;
        }
        auto link = non_empty(std::move(fields[LINK]));
        auto skip = [&](std::string reason) {
            // The warning goes in first because the undated entry keeps its index; check_news
            // replaces the warning at that index. Warnings may therefore be appended later, but
            // not removed or reordered.
            feed.warnings.push_back(fmt::format("news item '{}' {}; skipped", *title, reason));
            feed.undated.push_back({*title, link, std::move(reason), feed.warnings.size() - 1});
        };
        auto date = non_empty(std::move(fields[DATE]));
        if (!date) {
            skip("has no date");
            continue;
        }
        auto published = util::parse_rfc822_time(*date);
        if (!published) {
            skip(fmt::format("has a date that is not RFC 822 ('{}')", *date));
            continue;
        }
        // Keeps out times that iso_utc cannot write, which to_news_item relies on.
        if (!util::iso_utc(*published)) {
            skip(fmt::format("has a date outside the years 0000-9999 ('{}')", *date));
            continue;
        }
        FeedItem item{.title = std::move(*title),
                      .link = std::move(link),
                      .published = *published,
                      .author = non_empty(std::move(fields[CREATOR])),
                      .summary = std::nullopt};
        // The Dublin Core creator is preferred; the plain author is used when that is absent or
        // blank.
        if (!item.author) item.author = non_empty(std::move(fields[AUTHOR]));
        // An empty description gives an empty summary, and only an absent one gives none.
        if (fields[DESCRIPTION]) item.summary = html_to_text(*fields[DESCRIPTION]);
        feed.items.push_back(std::move(item));
    }
    // Stable, so items with the same time keep the feed's order.
    std::stable_sort(
        feed.items.begin(), feed.items.end(),
        [](const FeedItem& a, const FeedItem& b) { return a.published > b.published; });
    return feed;
}

}  // namespace tessera::feeds
