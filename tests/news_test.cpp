/*
 * Checks the pieces that turn a feed into news items: read_rss for the XML, html_to_text for the
 * summaries and parse_rfc822_time for the dates. Each test walks a table of inputs and expected
 * results. Items are flattened to one line by line_of so that a whole feed can be compared as a
 * list of strings, and refused feeds are compared by their error message. A feed that reads well
 * may still carry warnings about items that were skipped.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "feeds/html_text.hpp"
#include "feeds/rss.hpp"
#include "util/time.hpp"

namespace tessera::feeds {
namespace {

// An item in one line: title|link|published|author|summary, "-" for null.
std::string line_of(const FeedItem& item) {
    // An absent text shows as "-" and an empty one as nothing, so the two stay distinct. The
    // "Kept" item below ends in "|-|": its blank author became null, its empty description an
    // empty summary.
    auto or_dash = [](const std::optional<std::string>& text) { return text.value_or("-"); };
    // value() throws when iso_utc has no text for the time, so an item with such a date cannot
    // pass unnoticed.
    return item.title + "|" + or_dash(item.link) + "|" + util::iso_utc(item.published).value() +
           "|" + or_dash(item.author) + "|" + or_dash(item.summary);
}

// The channel has a title and a link of its own, which must not turn up as an item or in one.
std::string rss(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>)"
           R"(<rss xmlns:dc="http://purl.org/dc/elements/1.1/" version="2.0"><channel>)"
           R"(<title>Arch Linux: Recent news updates</title><link>https://archlinux.org/news/</link>)" +
           items + "</channel></rss>";
}

// As archlinux.org writes its feed: escaped HTML, dc:creator, +0000 dates,
// items in the order the site lists them (not always by date).
const std::string ARCH_ITEMS =
    R"(<item><title>Manual intervention for pacman 7.0.0 and local repositories required</title>)"
    R"(<link>https://archlinux.org/news/manual-intervention-for-pacman-700/</link>)"
    R"(<description>&lt;p&gt;With &lt;a href="https://x/?a=1&amp;amp;b=&amp;quot;2&amp;quot;"&gt;pacman)"
    R"( 7.0.0&lt;/a&gt; downloads run as&amp;nbsp;&lt;code&gt;alpm&lt;/code&gt;&amp;#8230;&lt;/p&gt;)"
    "\n\n"
    R"(&lt;pre&gt;&lt;code&gt;chown :alpm -R /repo&lt;/code&gt;&lt;/pre&gt;&lt;p&gt;Ende&amp;#x2019;s&lt;/p&gt;</description>)"
    R"(<dc:creator>Morten Linderud</dc:creator><pubDate>Sat, 14 Sep 2024 10:01:23 +0000</pubDate>)"
    R"(<guid isPermaLink="false">tag:archlinux.org,2024-09-14:/news/x/</guid></item>)"
    R"(<item><title>  Grüße   aus
 Köln </title><link>https://archlinux.org/news/koeln/</link>)"
    R"(<description><![CDATA[<p>Straße &amp; <b>Brücke</b></p><ul><li>eins</li><li>zwei</li></ul>]]></description>)"
    R"(<author>someone@example.org (Some One)</author><pubDate>Tue, 10 Dec 2024 12:34:56 +0100</pubDate></item>)"
    R"(<item><title>Older news</title><pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate></item>)";

// The first sample feed lists September, December, January and must come back as December,
// September, January. Its descriptions are read in two layers: the XML parser turns "&amp;nbsp;"
// into "&nbsp;", and the HTML step turns that into U+00A0. Inside CDATA the first layer changes
// nothing, so "&amp;" is decoded once, to "&".
TEST(RssReader, ItemsNewestFirstWithPlainTextSummaries) {
    struct Case {
        std::string name;
        std::string xml;
        std::vector<std::string> items;
        std::vector<std::string> warnings;
    };
    // Untitled items are named by their position in the feed, counted from one with skipped items
    // included, hence "news item 2" and "news item 3". The "Far" item is dated 31 Dec 9999 23:00
    // -0200, which is 01:00 UTC on the first day of the year 10000. Midnight EST becomes 05:00Z.
    const std::vector<Case> cases = {
        {"archlinux.org",
         rss(ARCH_ITEMS),
         {"Grüße aus Köln|https://archlinux.org/news/koeln/|2024-12-10T11:34:56Z|"
          "someone@example.org (Some One)|Straße & Brücke eins zwei",
          "Manual intervention for pacman 7.0.0 and local repositories required|"
          "https://archlinux.org/news/manual-intervention-for-pacman-700/|2024-09-14T10:01:23Z|"
          "Morten Linderud|With pacman 7.0.0 downloads run as\u00a0alpm\u2026 chown :alpm -R "
          "/repo Ende\u2019s",
          "Older news|-|2024-01-01T00:00:00Z|-|-"},
         {}},
        {"items without a title or a date are named and skipped",
         rss("<item><title>No date</title><link>l</link></item>"
             "<item><pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate></item>"
             "<item><title> </title><pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate></item>"
             "<item><title>Bad date</title><pubDate>2024-01-01T00:00:00Z</pubDate></item>"
             "<item><title>Far</title><pubDate>31 Dec 9999 23:00 -0200</pubDate></item>"
             "<item><title>Kept</title><pubDate>1 Jan 2024 00:00 EST</pubDate>"
             "<description></description><author> </author></item>"),
         {"Kept|-|2024-01-01T05:00:00Z|-|"},
         {"news item 'No date' has no date; skipped", "news item 2 has no title; skipped",
          "news item 3 has no title; skipped",
          "news item 'Bad date' has a date that is not RFC 822 ('2024-01-01T00:00:00Z'); "
          "skipped",
          "news item 'Far' has a date outside the years 0000-9999 ('31 Dec 9999 23:00 -0200'); "
          "skipped"}},
        {"the first of a repeated element counts; equal dates keep feed order; other "
         "namespaces and nested elements are read through",
         rss(R"(<item xmlns:x="urn:x"><title>A</title><title>B</title><x:title>C</x:title>)"
             "<pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate><link><b>in</b>side</link></item>"
             "<item><title>Z</title><pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate></item>"),
         {"A|inside|2024-01-01T00:00:00Z|-|-", "Z|-|2024-01-01T00:00:00Z|-|-"},
         {}},
        {"an empty channel", rss(""), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto feed = read_rss(c.xml);
        // Must stop the test on failure, because the lines below read through feed.
        ASSERT_TRUE(feed) << feed.error().message;
        std::vector<std::string> items;
        for (const auto& item : feed->items) items.push_back(line_of(item));
        // Order matters in this comparison: it proves the sorting, and that A stays before Z when
        // their dates are equal.
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(feed->warnings, c.warnings);
    }
}

TEST(RssReader, RefusesWhatIsNotAWellFormedRssFeed) {
    // Each entity expands to ten of the one before: 10^9 "lol"s if expanded.
    std::string bomb = R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">)";
    for (int i = 1; i <= 9; ++i) {
        bomb += "<!ENTITY lol" + std::to_string(i) + " \"";
        // lol1 refers to the plain lol, since there is no lol0; from then on each refers to its
        // predecessor, so lol3 holds ten times "&lol2;".
        for (int k = 0; k < 10; ++k)
            bomb += i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><rss><channel><item><title>&lol9;</title></item></channel></rss>";
    // A DOCTYPE is refused as such, even the plain html one that declares no entities, so neither
    // the nested entities nor the external file is ever expanded.
    const std::string doctype_refused = " is refused: feeds are read without DTDs and entities";
    // Columns count from one. "<rss><channel><item><title>" is 27 characters long, so an entity
    // right after it is reported at column 28, and the text cut short after 9 more characters at
    // column 37. The case with a zero byte gives its length of 31 explicitly, because a string
    // built from the bare literal would end at that byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(<?xml version="1.0" encoding="utf-8"?><feed xmlns="http://www.w3.org/2005/Atom">)"
         "<title>Atom</title><entry><title>x</title></entry></feed>",
         "not an RSS feed: the root element is <feed (http://www.w3.org/2005/Atom)>"},
        {"<html><head><title>Moved</title></head><body><p>x</p></body></html>",
         "not an RSS feed: the root element is <html>"},
        {"<!DOCTYPE html>\n<html><body>502 Bad Gateway</body></html>",
         "a DOCTYPE declaration (html)" + doctype_refused},
        {"<rss version=\"2.0\"><item><title>x</title></item></rss>",
         "not an RSS feed: <rss> holds no <channel>"},
        {bomb, "a DOCTYPE declaration (lolz)" + doctype_refused},
        {R"(<!DOCTYPE rss [<!ENTITY xxe SYSTEM "file:///etc/passwd">]><rss><channel><item>)"
         "<title>&xxe;</title></item></channel></rss>",
         "a DOCTYPE declaration (rss)" + doctype_refused},
        {"<rss><channel><item><title>&nbsp;</title></item></channel></rss>",
         "undefined entity at line 1, column 28"},
        {"<rss><channel><item><title>x</item></channel></rss>",
         "mismatched tag at line 1, column 31"},
        {"<rss><channel><item><title>cut short", "no element found at line 1, column 37"},
        {"", "no element found at line 1, column 1"},
        {"{\"urls\":[]}", "not well-formed (invalid token) at line 1, column 1"},
        {std::string("<rss><channel>\0</channel></rss>", 31),
         "not well-formed (invalid token) at line 1, column 15"},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss/>",
         "unknown encoding at line 1, column 31"},
    };
    for (const auto& [xml, message] : cases) {
        auto feed = read_rss(xml);
        // Only the first 80 characters are printed, which keeps the long entity declarations out
        // of the failure text.
        ASSERT_FALSE(feed) << xml.substr(0, 80);
        EXPECT_EQ(feed.error().message, message) << xml.substr(0, 80);
    }
}

// Paragraph and line break tags separate words, while inline tags join them: "in<b>line</b>" gives
// "inline". A "<" that opens no tag stays as text, and a ">" inside a quoted attribute does not
// end the tag. An unclosed comment, script or tag takes the rest of the input with it.
TEST(HtmlToText, TagsGoEntitiesDecodeSpaceCollapses) {
    // Entities are decoded once and the result is not read as markup again, so "&amp;lt;" ends as
    // "&lt;" and an escaped <b> stays visible. Zero, surrogates and numbers beyond U+10FFFF become
    // U+FFFD; unknown or malformed entities stay as written. A no-break space is not collapsed
    // with the ordinary space before it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"  <p>  </p> ", ""},
        {"<p>one</p><p>two</p>three<br/>four<br>five", "one two three four five"},
        {"in<b>line</b> and <a href='x>y'>link</a>s", "inline and links"},
        {"a < b and c<3, <", "a < b and c<3, <"},
        {"&lt;b&gt;not a tag&lt;/b&gt;", "<b>not a tag</b>"},
        {"&amp;lt; &#60; &#x3C; &#X3c;", "&lt; < < <"},
        {"caf&eacute; &Auml; &yuml; &nbsp;x &hellip;&mdash;&euro;&rsquo;",
         "caf\u00e9 \u00c4 \u00ff \u00a0x \u2026\u2014\u20ac\u2019"},
        {"&#128512; &#x1F600;", "\U0001F600 \U0001F600"},
        {"&#0; &#xD800; &#x110000; &#99999999999;", "\uFFFD \uFFFD \uFFFD \uFFFD"},
        {"&unknown; &amp &; &#; &#x; &#12a;", "&unknown; &amp &; &#; &#x; &#12a;"},
        {"x<!-- <p>hidden</p> -->y<!-- unclosed", "xy"},
        {"a<script>var s = '</p>';</script>b<STYLE>p{}</style >c<script>", "abc"},
        {"tab\there\r\nnew\fline", "tab here new line"},
        {"<p>unclosed tag", "unclosed tag"},
        {"end <p class=\"x", "end"},
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(html_to_text(html), text) << html;
}

// The offset is subtracted to reach UTC: 23:30 at -0130 is 01:00 the next day. Named zones have
// fixed offsets whatever the date, so CDT in January still adds 5 hours. Two-digit years are
// placed in a century, 99 in 1999 and 24 in 2024.
TEST(Rfc822Time, FormsFeedsUse) {
    // The refused forms mark the limits: a zone is required, a numeric one needs four digits with
    // minutes below 60, CET is not a known name, and the hour needs two digits and ends at 23. One
    // hour before 1970 is valid and negative, so a negative number cannot serve as the sign of
    // failure.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Sat, 14 Sep 2024 10:01:23 +0000", "2024-09-14T10:01:23Z"},
        {"Tue, 10 Dec 2024 12:34:56 +0100", "2024-12-10T11:34:56Z"},
        {"Tue, 31 Dec 2024 23:30:00 -0130", "2025-01-01T01:00:00Z"},
        {"1 Mar 2024 00:00 GMT", "2024-03-01T00:00:00Z"},
        {"thu, 29 feb 2024 08:00:00 pdt", "2024-02-29T15:00:00Z"},
        {"Mon,01 Jan 2024 00:00:00 UT", "2024-01-01T00:00:00Z"},
        {" Mon, 01 Jan 2024 00:00:00 Z ", "2024-01-01T00:00:00Z"},
        {"Fri, 01 Jan 99 12:00:00 EST", "1999-01-01T17:00:00Z"},
        {"Mon, 01 Jan 24 12:00:00 CDT", "2024-01-01T17:00:00Z"},
        {"Thu, 01 Jan 1970 00:00:00 +0100", "1969-12-31T23:00:00Z"},
        {"Sat, 31 Dec 1983 23:59:60 +0000", "1984-01-01T00:00:00Z"},  // a leap second
        {"Fri, 01 Jan 0100 00:00:00 GMT", "0100-01-01T00:00:00Z"},    // four digits, always
        {"Fri, 31 Dec 9999 23:00:00 -0200", std::nullopt},            // in the year 10000
        {"Thu, 29 Feb 2023 08:00:00 GMT", std::nullopt},
        {"Mon, 01 Foo 2024 00:00:00 GMT", std::nullopt},
        {"Mon, 01 Jan 2024 24:00:00 GMT", std::nullopt},
        {"Mon, 01 Jan 2024 00:00:00", std::nullopt},
        {"Mon, 01 Jan 2024 00:00:00 CET", std::nullopt},
        {"Mon, 01 Jan 2024 00:00:00 +01", std::nullopt},
        {"Mon, 01 Jan 2024 00:00:00 +0160", std::nullopt},
        {"Mon, 01 Jan 2024 0:00:00 GMT", std::nullopt},
        {"2024-01-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, iso] : cases) {
        auto seconds = util::parse_rfc822_time(text);
        // Null on the left means that either the parser refused the text or iso_utc had no text
        // for the time; the year 10000 row passes in both cases.
        EXPECT_EQ(seconds ? util::iso_utc(*seconds) : std::nullopt, iso) << text;
    }
}

}  // namespace
}  // namespace tessera::feeds
