/*
 * Builds an RSS document in a single string for tests. Each entry's title also makes its link,
 * through the same news_link a test can call for the link it expects.
 */
#include "support/news_feed.hpp"

namespace tessera::test {

std::string news_link(const std::string& title) {
    std::string slug;
    // Only spaces change, so "New keyring" ends in /New-keyring/.
    for (char c : title) slug += c == ' ' ? '-' : c;
    return "https://archlinux.org/news/" + slug + "/";
}

std::string news_feed(const std::vector<FeedEntry>& entries) {
    std::string feed =
        R"(<?xml version="1.0" encoding="utf-8"?>)"
        R"(<rss xmlns:dc="http://purl.org/dc/elements/1.1/" version="2.0"><channel>)"
        "<title>Arch Linux: Recent news updates</title><link>https://archlinux.org/news/</link>";
    for (const auto& entry : entries) {
        struct tm tm {};
        // UTC, to agree with the literal +0000 in the format below.
        gmtime_r(&entry.published, &tm);
        char date[64];
        strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
        feed += "<item><title>" + entry.title + "</title><link>" + news_link(entry.title) +
                "</link><description>&lt;p&gt;" + entry.title +
                "&lt;/p&gt;</description><dc:creator>Arch</dc:creator><pubDate>" + date +
                "</pubDate></item>";
    }
    return feed + "</channel></rss>";
}

}  // namespace tessera::test
