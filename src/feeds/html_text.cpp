/*
 * Reduces HTML to plain text in one forward pass, without building a tree. html_to_text finds the
 * tags, comments and character references, and hands the stretches between them to a Writer, which
 * alone decides where a space goes. Decoded characters go straight to the Writer and are not
 * scanned again, so "&lt;p&gt;" comes out as the text "<p>" and not as a tag. Markup that never
 * closes runs to the end of the input. collapse_space uses the same Writer without looking for
 * markup.
 */
#include "feeds/html_text.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace tessera::feeds {

namespace {

// ASCII white space only: the no-break space that "&nbsp;" decodes to is kept as a character and
// not merged with its neighbours.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Builds the text: white space is held back until a word follows it.
class Writer {
public:
    // Before the first word there is nothing to separate, so no space is held. One still held at
    // the end is never written, which keeps the end clean too.
    void space() { pending_space_ = !out_.empty(); }
    // The held space survives between calls, so "a " followed by " b" in a second call gives "a
    // b".
    void text(std::string_view text) {
        for (char c : text) {
            if (is_space(c)) {
                space();
                continue;
            }
            if (pending_space_) out_ += ' ';
            pending_space_ = false;
            out_ += c;
        }
    }
    // Appends a code point as UTF-8. Zero, surrogates and values past U+10FFFF have no usable
    // encoding and become U+FFFD. For example 0x20AC takes the three-byte branch and gives E2 82
    // AC.
    void code_point(uint32_t cp) {
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        char bytes[4];
        size_t n = 0;
        if (cp < 0x80) {
            bytes[n++] = static_cast<char>(cp);
        } else if (cp < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | (cp >> 6));
            bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            bytes[n++] = static_cast<char>(0xE0 | (cp >> 12));
            bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xF0 | (cp >> 18));
            bytes[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        // Going through text() makes a reference such as "&#32;" collapse like a space written
        // out.
        text(std::string_view(bytes, n));
    }
    // Moves the text out, so the writer is finished after this call.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    bool pending_space_ = false;
};

// HTML 4's entities for ISO 8859-1, U+00A0 to U+00FF in order.
constexpr std::array<std::string_view, 96> LATIN1 = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// XML's and the rest of HTML 4's that news text uses: punctuation, arrows.
constexpr std::pair<std::string_view, uint32_t> OTHERS[] = {
    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},       {"quot", '"'},
    {"apos", '\''},     {"OElig", 0x152},   {"oelig", 0x153},  {"Scaron", 0x160},
    {"scaron", 0x161},  {"Yuml", 0x178},    {"fnof", 0x192},   {"circ", 0x2C6},
    {"tilde", 0x2DC},   {"ensp", 0x2002},   {"emsp", 0x2003},  {"thinsp", 0x2009},
    {"zwnj", 0x200C},   {"zwj", 0x200D},    {"lrm", 0x200E},   {"rlm", 0x200F},
    {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018}, {"rsquo", 0x2019},
    {"sbquo", 0x201A},  {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"bdquo", 0x201E},
    {"dagger", 0x2020}, {"Dagger", 0x2021}, {"bull", 0x2022},  {"hellip", 0x2026},
    {"permil", 0x2030}, {"prime", 0x2032},  {"Prime", 0x2033}, {"lsaquo", 0x2039},
    {"rsaquo", 0x203A}, {"oline", 0x203E},  {"euro", 0x20AC},  {"trade", 0x2122},
    {"larr", 0x2190},   {"uarr", 0x2191},   {"rarr", 0x2192},  {"darr", 0x2193},
    {"harr", 0x2194},   {"rArr", 0x21D2},   {"hArr", 0x21D4},  {"minus", 0x2212},
    {"le", 0x2264},     {"ge", 0x2265},     {"ne", 0x2260},
};

// The position in LATIN1 is the code point's offset from 0xA0: "copy" is at index 9 and gives
// 0xA9, so a name added or moved there would shift others. Case matters, since "Eacute" and
// "eacute" are different characters.
std::optional<uint32_t> named_entity(std::string_view name) {
    for (size_t i = 0; i < LATIN1.size(); ++i) {
        if (LATIN1[i] == name) return static_cast<uint32_t>(0xA0 + i);
    }
    for (const auto& [entity, cp] : OTHERS) {
        if (entity == name) return cp;
    }
    return std::nullopt;
}

// The character reference at the start of `text` ("&...;"), and its length.
std::optional<std::pair<uint32_t, size_t>> reference(std::string_view text) {
    // Offsets count from the '&' at 0, so "&;" gives end 1 and is refused below; past that test
    // the body has at least one character. For "&amp;" end is 4 and the returned length is 5.
    size_t end = text.find(';', 1);
    // No name is that long, and no number that means anything.
    if (end == std::string_view::npos || end > 32 || end < 2) return std::nullopt;
    std::string_view body = text.substr(1, end - 1);
    if (body[0] != '#') {
        // Stops at the first space or sign, so in "a & b; c" the '&' stays text.
        for (char c : body) {
            if (!is_letter(c) && !is_digit(c)) return std::nullopt;
        }
        auto cp = named_entity(body);
        if (!cp) return std::nullopt;
        return std::pair{*cp, end + 1};
    }
    // "&#x41;" and "&#65;" both give 65. With only "#" or "#x" no digits remain and the reference
    // is refused.
    bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    std::string_view number = body.substr(hex ? 2 : 1);
    if (number.empty()) return std::nullopt;
    uint32_t cp = 0;
    for (char c : number) {
        uint32_t digit = 0;
        if (is_digit(c))
            digit = static_cast<uint32_t>(c - '0');
        else if (hex && lower(c) >= 'a' && lower(c) <= 'f')
            digit = static_cast<uint32_t>(lower(c) - 'a' + 10);
        else
            return std::nullopt;
        // At most 0x110000 * 16 + 15 is computed here, which fits in 32 bits. A number held at
        // 0x110000 stays there for the remaining digits, and code_point() turns it into U+FFFD.
        cp = cp * (hex ? 16 : 10) + digit;
        if (cp > 0x10FFFF) cp = 0x110000;  // out of range, and held there: no overflow
    }
    return std::pair{cp, end + 1};
}

// Elements that end a run of words: what a browser shows on lines of their own.
bool breaks_words(std::string_view name) {
    static constexpr std::string_view BLOCKS[] = {
        "address", "article",    "aside",   "blockquote", "br", "dd",   "div", "dl",
        "dt",      "figcaption", "figure",  "footer",     "h1", "h2",   "h3",  "h4",
        "h5",      "h6",         "header",  "hr",         "li", "main", "nav", "ol",
        "p",       "pre",        "section", "table",      "td", "th",   "tr",  "ul",
    };
    // The comparison is exact, so the caller must pass the name in lower case.
    for (auto block : BLOCKS) {
        if (block == name) return true;
    }
    return false;
}

// Where the tag that begins at `at` (a '<') ends, past its '>': quoted
// attribute values may hold '>'. The end of the text when it never closes.
size_t tag_end(std::string_view html, size_t at) {
    // The quote that is open, or 0. Only the same character closes it, so the apostrophe in "it's"
    // does not end a double-quoted value.
    char quote = 0;
    for (size_t i = at + 1; i < html.size(); ++i) {
        char c = html[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return html.size();
}

// Where the element whose content is not text (script, style) ends: past
// its closing tag, or the end of the text.
size_t raw_end(std::string_view html, size_t from, std::string_view name) {
    // The name must be in lower case; the text may be in either. A remainder shorter than the name
    // ends the search, because later ones are shorter still.
    for (size_t i = html.find("</", from); i != std::string_view::npos;
         i = html.find("</", i + 2)) {
        std::string_view rest = html.substr(i + 2);
        if (rest.size() < name.size()) break;
        bool same = true;
        for (size_t k = 0; k < name.size(); ++k) same = same && lower(rest[k]) == name[k];
        if (same) return tag_end(html, i);
    }
    return html.size();
}

}  // namespace

std::string html_to_text(std::string_view html) {
    Writer out;
    size_t i = 0;
    // Start of the text not yet written. Whatever is not text must be preceded by flush(i) and
    // followed by setting text_start to the new i, or its characters would be written as well or
    // text would be lost.
    size_t text_start = 0;
    auto flush = [&](size_t end) {
        if (end > text_start) out.text(html.substr(text_start, end - text_start));
    };
    while (i < html.size()) {
        char c = html[i];
        if (c == '&') {
            // For "a &amp; b" this writes "a ", then '&', and goes on 5 characters later. A '&'
            // that begins no known reference stays in the current run and is written with it.
            if (auto ref = reference(html.substr(i))) {
                flush(i);
                out.code_point(ref->first);
                i += ref->second;
                text_start = i;
                continue;
            }
            ++i;
            continue;
        }
        // A '<' at the very end is text, and ruling it out here means html[i + 1] exists below.
        if (c != '<' || i + 1 == html.size()) {
            ++i;
            continue;
        }
        char next = html[i + 1];
        // Must come before the general tag case: tag_end would stop at the first '>' inside the
        // comment, or take an apostrophe there for an opening quote.
        if (html.substr(i).starts_with("<!--")) {
            flush(i);
            size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            text_start = i;
            continue;
        }
        bool closing = next == '/';
        size_t name_at = i + (closing ? 2 : 1);
        bool named = name_at < html.size() && is_letter(html[name_at]);
        // "<!DOCTYPE ...>" and "<?xml ...?>" are dropped like tags, with an empty name. "</3" has
        // no letter after the slash and stays text.
        if (!named && next != '!' && next != '?') {
            ++i;  // "a < b": text
            continue;
        }
        flush(i);
        std::string name;
        for (size_t k = name_at; k < html.size() && (is_letter(html[k]) || is_digit(html[k])); ++k)
            name += lower(html[k]);
        i = tag_end(html, i);
        // Opening and closing tags both separate: "one<br>two" gives "one two", while
        // "wo<b>rd</b>" stays "word".
        if (breaks_words(name)) out.space();
        // i is already past the opening tag, so the search for the closing one starts in the
        // content. A closing tag has no content to skip.
        if (!closing && (name == "script" || name == "style")) i = raw_end(html, i, name);
        text_start = i;
    }
    flush(html.size());
    return out.take();
}

// References and tags are left as written: "a  &amp;" gives "a &amp;".
std::string collapse_space(std::string_view text) {
    Writer out;
    out.text(text);
    return out.take();
}

}  // namespace tessera::feeds
