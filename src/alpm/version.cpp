#include "alpm/version.hpp"

#include <optional>

namespace tessera::alpm {

namespace {

// libalpm's ctype tests in the C locale: ASCII only.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }

int sign(bool less) { return less ? -1 : 1; }

// rpmvercmp: the segments of digits and of letters compared in turn, each
// run of other characters a separator whose length counts.
int compare_segments(std::string_view a, std::string_view b) {
    if (a == b) return 0;
    size_t one = 0, two = 0;    // the segment starts
    size_t end1 = 0, end2 = 0;  // the ends of the segments before
    while (one < a.size() && two < b.size()) {
        while (one < a.size() && !is_alnum(a[one])) ++one;
        while (two < b.size() && !is_alnum(b[two])) ++two;
        if (one == a.size() || two == b.size()) break;
        if (one - end1 != two - end2) return sign(one - end1 < two - end2);
        end1 = one;
        end2 = two;
        bool numeric = is_digit(a[one]);
        auto in_segment = numeric ? is_digit : is_alpha;
        while (end1 < a.size() && in_segment(a[end1])) ++end1;
        while (end2 < b.size() && in_segment(b[end2])) ++end2;
        // A numeric segment is newer than a segment of letters.
        if (end2 == two) return numeric ? 1 : -1;
        std::string_view first = a.substr(one, end1 - one);
        std::string_view second = b.substr(two, end2 - two);
        if (numeric) {
            first.remove_prefix(std::min(first.find_first_not_of('0'), first.size()));
            second.remove_prefix(std::min(second.find_first_not_of('0'), second.size()));
            if (first.size() != second.size()) return sign(first.size() < second.size());
        }
        if (int order = first.compare(second); order != 0) return sign(order < 0);
        one = end1;
        two = end2;
    }
    if (one == a.size() && two == b.size()) return 0;
    // What is left decides: a remaining segment of letters never beats an
    // empty string.
    if ((one == a.size() && !is_alpha(b[two])) || (one < a.size() && is_alpha(a[one]))) return -1;
    return 1;
}

struct Evr {
    std::string_view epoch;
    std::string_view version;
    std::optional<std::string_view> release;
};

// [epoch:]version[-release], as libalpm's parseEVR splits it: the epoch is
// the leading digits before a ':', the release what follows the last '-'.
Evr split(std::string_view evr) {
    size_t digits = 0;
    while (digits < evr.size() && is_digit(evr[digits])) ++digits;
    size_t dash = evr.rfind('-');
    Evr out{"0", evr, std::nullopt};
    size_t start = 0;
    if (digits < evr.size() && evr[digits] == ':') {
        if (digits > 0) out.epoch = evr.substr(0, digits);
        start = digits + 1;
    }
    if (dash != std::string_view::npos && dash >= start) {
        out.version = evr.substr(start, dash - start);
        out.release = evr.substr(dash + 1);
    } else {
        out.version = evr.substr(start);
    }
    return out;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
    // libalpm reads C strings: a version ends at its first NUL.
    a = a.substr(0, a.find('\0'));
    b = b.substr(0, b.find('\0'));
    if (a == b) return 0;
    Evr first = split(a);
    Evr second = split(b);
    int order = compare_segments(first.epoch, second.epoch);
    if (order == 0) order = compare_segments(first.version, second.version);
    if (order == 0 && first.release && second.release)
        order = compare_segments(*first.release, *second.release);
    return order;
}

}  // namespace tessera::alpm
