#include "log/pacman_log.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "util/time.hpp"

namespace tessera::log {

namespace {

constexpr size_t ISO_STAMP = 24;    // 2019-11-10T21:30:10+0100
constexpr size_t LOCAL_STAMP = 16;  // 2014-08-02 12:34
constexpr size_t MAX_CALLER = 32;

// Whether `text` begins with the literal `prefix`: of a size known here, so
// that the compiler compares in place instead of calling memcmp for each of
// the millions of lines of a log.
template <size_t N>
bool begins_with(std::string_view text, const char (&prefix)[N]) {
    return text.size() >= N - 1 && __builtin_memcmp(text.data(), prefix, N - 1) == 0;
}

template <size_t N>
bool same_bytes(const char* a, const char* b) {
    return __builtin_memcmp(a, b, N) == 0;
}

// Every line of a log passes here, so the checks are plain loops over fixed
// positions.
constexpr std::array<size_t, 18> ISO_DIGITS = {0,  1,  2,  3,  5,  6,  8,  9,  11,
                                               12, 14, 15, 17, 18, 20, 21, 22, 23};
constexpr std::array<size_t, 12> LOCAL_DIGITS = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15};

// Unrolled at compile time: a loop over the positions costs several times more.
template <const auto& POSITIONS, size_t... I>
bool digits_at(std::string_view stamp, std::index_sequence<I...>) {
    return ((static_cast<unsigned char>(stamp[POSITIONS[I]] - '0') <= 9 ? 1U : 0U) & ...) != 0;
}
template <const auto& POSITIONS>
bool digits_at(std::string_view stamp) {
    return digits_at<POSITIONS>(stamp, std::make_index_sequence<POSITIONS.size()>());
}

// "YYYY-MM-DDTHH:MM:SS+HHMM" or "YYYY-MM-DD HH:MM" (separators and digits).
bool has_shape(std::string_view stamp, StampFormat format) {
    if (format == StampFormat::Local) {
        return stamp.size() == LOCAL_STAMP && stamp[4] == '-' && stamp[7] == '-' &&
               stamp[10] == ' ' && stamp[13] == ':' && digits_at<LOCAL_DIGITS>(stamp);
    }
    return stamp.size() == ISO_STAMP && stamp[4] == '-' && stamp[7] == '-' && stamp[10] == 'T' &&
           stamp[13] == ':' && stamp[16] == ':' && (stamp[19] == '+' || stamp[19] == '-') &&
           digits_at<ISO_DIGITS>(stamp);
}

// The two or four digits at `at`, which has_shape() has checked.
int number(std::string_view stamp, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) value = value * 10 + (stamp[i] - '0');
    return value;
}

struct Fields {
    int year, month, day, hour, minute, second, offset_seconds;
};

// The fields of a stamp in either form, each in its range, or nullopt.
std::optional<Fields> parse_stamp(std::string_view stamp, StampFormat format) {
    bool iso = format == StampFormat::Iso;
    if (!has_shape(stamp, format)) return std::nullopt;
    Fields f{number(stamp, 0, 4),
             number(stamp, 5, 2),
             number(stamp, 8, 2),
             number(stamp, 11, 2),
             number(stamp, 14, 2),
             0,
             0};
    if (iso) {
        f.second = number(stamp, 17, 2);
        int hours = number(stamp, 20, 2);
        int minutes = number(stamp, 22, 2);
        if (hours > 23 || minutes > 59) return std::nullopt;
        f.offset_seconds = (stamp[19] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    }
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > util::days_in_month(f.year, f.month) ||
        f.hour > 23 || f.minute > 59 || f.second > 60)
        return std::nullopt;
    return f;
}

// Which bytes may stand in a package name (letters, digits, "@._+-") and in
// a version as the log writes it (anything but blanks, parentheses and
// control characters).
struct ByteClasses {
    std::array<bool, 256> name{};
    std::array<bool, 256> version{};
};
constexpr ByteClasses BYTE_CLASSES = [] {
    ByteClasses classes;
    for (int c = 0; c < 256; ++c) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        classes.name[static_cast<size_t>(c)] =
            alnum || c == '@' || c == '.' || c == '_' || c == '+' || c == '-';
        classes.version[static_cast<size_t>(c)] = c > ' ' && c != '(' && c != ')' && c != 0x7f;
    }
    return classes;
}();

// The run of bytes of one class from `at`; `at` moves past it.
std::string_view run_of(std::string_view text, size_t& at, const std::array<bool, 256>& allowed) {
    size_t start = at;
    while (at < text.size() && allowed[static_cast<unsigned char>(text[at])]) ++at;
    return text.substr(start, at - start);
}

struct ActionWord {
    std::string_view word;
    ChangeAction action;
    bool two_versions;
};
constexpr std::array<ActionWord, 5> ACTIONS = {{
    {"installed ", ChangeAction::Installed, false},
    {"upgraded ", ChangeAction::Upgraded, true},
    {"downgraded ", ChangeAction::Downgraded, true},
    {"reinstalled ", ChangeAction::Reinstalled, false},
    {"removed ", ChangeAction::Removed, false},
}};

// The action word a message begins with, found by its first letters: every
// line of the log passes here.
const ActionWord* action_word(std::string_view message) {
    if (message.empty()) return nullptr;
    switch (message[0]) {
        case 'i':
            return begins_with(message, "installed ") ? &ACTIONS[0] : nullptr;
        case 'u':
            return begins_with(message, "upgraded ") ? &ACTIONS[1] : nullptr;
        case 'd':
            return begins_with(message, "downgraded ") ? &ACTIONS[2] : nullptr;
        case 'r':
            if (begins_with(message, "reinstalled ")) return &ACTIONS[3];
            return begins_with(message, "removed ") ? &ACTIONS[4] : nullptr;
        default:
            return nullptr;
    }
}

}  // namespace

namespace {

// The line's stamp and form, its brackets and the space after them checked,
// or nullopt.
std::optional<LogLine> stamp_of(std::string_view line) {
    if (line.size() < LOCAL_STAMP + 3 || line[0] != '[') return std::nullopt;
    LogLine parsed;
    size_t close = 0;
    if (line.size() >= ISO_STAMP + 3 && line[ISO_STAMP + 1] == ']') {
        close = ISO_STAMP + 1;
        parsed.format = StampFormat::Iso;
    } else if (line[LOCAL_STAMP + 1] == ']') {
        close = LOCAL_STAMP + 1;
        parsed.format = StampFormat::Local;
    } else {
        return std::nullopt;
    }
    if (line[close + 1] != ' ') return std::nullopt;
    parsed.stamp = line.substr(1, close - 1);
    parsed.message = line.substr(close + 2);
    return parsed;
}

// Splits the caller off the message that follows the stamp: the three of
// pacman's own by their exact text first, as nearly every line has one.
LogLine with_caller(LogLine parsed) {
    std::string_view rest = parsed.message;
    if (rest.size() < 3 || rest[0] != '[') return parsed;
    if (begins_with(rest, "[ALPM] ")) {
        parsed.caller = LogCaller::Alpm;
        parsed.message = rest.substr(7);
        return parsed;
    }
    if (begins_with(rest, "[PACMAN] ")) {
        parsed.caller = LogCaller::Pacman;
        parsed.message = rest.substr(9);
        return parsed;
    }
    if (begins_with(rest, "[ALPM-SCRIPTLET] ")) {
        parsed.caller = LogCaller::AlpmScriptlet;
        parsed.message = rest.substr(17);
        return parsed;
    }
    // Another front end's word: no blank, at most MAX_CALLER bytes.
    size_t end = 1;
    while (end < rest.size() && end <= MAX_CALLER && rest[end] != ']' && rest[end] != ' ') ++end;
    if (end == 1 || end + 1 >= rest.size() || rest[end] != ']' || rest[end + 1] != ' ')
        return parsed;
    parsed.caller = LogCaller::Other;
    parsed.message = rest.substr(end + 2);
    return parsed;
}

}  // namespace

std::optional<LogLine> parse_log_line(std::string_view line) {
    auto parsed = stamp_of(line);
    if (!parsed || !parse_stamp(parsed->stamp, parsed->format)) return std::nullopt;
    return with_caller(*parsed);
}

std::optional<LogLine> LogLineParser::parse(std::string_view line) {
    auto parsed = stamp_of(line);
    if (!parsed) return std::nullopt;
    std::string_view stamp = parsed->stamp;
    bool same = stamp.size() == last_size_ &&
                (last_size_ == ISO_STAMP ? same_bytes<ISO_STAMP>(stamp.data(), last_.data())
                                         : same_bytes<LOCAL_STAMP>(stamp.data(), last_.data()));
    if (!same) {
        if (!parse_stamp(stamp, parsed->format)) return std::nullopt;
        std::copy(stamp.begin(), stamp.end(), last_.begin());  // both forms fit
        last_size_ = stamp.size();
    }
    return with_caller(*parsed);
}

std::optional<time_t> stamp_time(std::string_view stamp, StampFormat format) {
    auto f = parse_stamp(stamp, format);
    if (!f) return std::nullopt;
    if (format == StampFormat::Local) {
        struct tm tm {};
        tm.tm_year = f->year - 1900;
        tm.tm_mon = f->month - 1;
        tm.tm_mday = f->day;
        tm.tm_hour = f->hour;
        tm.tm_min = f->minute;
        tm.tm_isdst = -1;  // whether summer time applied is the time zone's to say
        time_t seconds = std::mktime(&tm);
        if (seconds == static_cast<time_t>(-1)) return std::nullopt;
        return seconds;
    }
    auto utc = util::utc_seconds(f->year, f->month, f->day, f->hour, f->minute, f->second);
    if (!utc) return std::nullopt;
    return *utc - f->offset_seconds;
}

std::string_view action_name(ChangeAction action) {
    for (const auto& entry : ACTIONS) {
        if (entry.action == action) return entry.word.substr(0, entry.word.size() - 1);
    }
    return "";
}

std::optional<LoggedChange> parse_change(const LogLine& line) {
    if (line.caller != LogCaller::Alpm && line.caller != LogCaller::Pacman &&
        line.caller != LogCaller::None)
        return std::nullopt;
    const ActionWord* entry = action_word(line.message);
    if (entry == nullptr) return std::nullopt;
    // One pass: NAME " (" VERSION [" -> " VERSION] ")" and the end.
    std::string_view text = line.message;
    size_t at = entry->word.size();
    LoggedChange change{entry->action, run_of(text, at, BYTE_CLASSES.name), std::nullopt,
                        std::nullopt};
    if (change.name.empty() || change.name[0] == '-' || change.name[0] == '.' ||
        at + 2 > text.size() || text[at] != ' ' || text[at + 1] != '(')
        return std::nullopt;
    at += 2;
    std::string_view first = run_of(text, at, BYTE_CLASSES.version);
    if (first.empty()) return std::nullopt;
    if (entry->two_versions) {
        if (at + 4 > text.size() || text[at] != ' ' || text[at + 1] != '-' || text[at + 2] != '>' ||
            text[at + 3] != ' ')
            return std::nullopt;
        at += 4;
        std::string_view second = run_of(text, at, BYTE_CLASSES.version);
        if (second.empty()) return std::nullopt;
        change.old_version = first;
        change.new_version = second;
    } else {
        // A reinstall puts back the version that was there.
        if (entry->action != ChangeAction::Installed) change.old_version = first;
        if (entry->action != ChangeAction::Removed) change.new_version = first;
    }
    if (at + 1 != text.size() || text[at] != ')') return std::nullopt;  // nothing after it
    return change;
}

std::optional<TransactionMark> parse_transaction_mark(const LogLine& line) {
    if (line.caller != LogCaller::Alpm || !line.message.starts_with("transaction "))
        return std::nullopt;
    std::string_view word = line.message.substr(12);
    if (word == "started") return TransactionMark::Started;
    if (word == "completed") return TransactionMark::Completed;
    if (word == "interrupted") return TransactionMark::Interrupted;
    if (word == "failed") return TransactionMark::Failed;
    return std::nullopt;
}

std::optional<std::string_view> parse_running_command(const LogLine& line) {
    constexpr std::string_view PREFIX = "Running '";
    if (line.caller != LogCaller::Pacman && line.caller != LogCaller::None) return std::nullopt;
    std::string_view message = line.message;
    if (!message.starts_with(PREFIX) || message.size() <= PREFIX.size() || !message.ends_with('\''))
        return std::nullopt;
    return message.substr(PREFIX.size(), message.size() - PREFIX.size() - 1);
}

}  // namespace tessera::log
