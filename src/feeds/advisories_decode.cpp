/*
 * Turns the tracker's JSON text into advisory groups through a stack of frames that receive the
 * parser's events: the document, its array, one group, and whatever a group's fields open. A
 * failure inside a group does not stop the parse at once; it is stored in that group's frame while
 * the remaining events run on, and comes out when the group closes, worded with the group's name.
 * Failures outside a group stop the parse immediately. The severity and status tables serve both
 * the decoder and the public name lookups.
 */
#include "feeds/advisories_decode.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "util/json_decode.hpp"

namespace tessera::feeds {

namespace {

namespace json = util::json;

// Read in both directions, by severity_name and severity_from_name, so each name and each value
// may stand here once.
constexpr std::pair<std::string_view, Severity> SEVERITIES[] = {
    {"Unknown", Severity::Unknown}, {"Low", Severity::Low},           {"Medium", Severity::Medium},
    {"High", Severity::High},       {"Critical", Severity::Critical},
};
constexpr std::pair<std::string_view, GroupStatus> STATUSES[] = {
    {"Unknown", GroupStatus::Unknown},       {"Not affected", GroupStatus::NotAffected},
    {"Vulnerable", GroupStatus::Vulnerable}, {"Fixed", GroupStatus::Fixed},
    {"Testing", GroupStatus::Testing},
};

// The wording repeats the names of SEVERITIES by hand; a name added to the table has to be added
// here too, or the error message will list the wrong choices.
constexpr json::Names<Severity> SEVERITY_NAMES{
    "one of `Unknown`, `Low`, `Medium`, `High`, `Critical`", severity_from_name};
constexpr json::Names<GroupStatus> STATUS_NAMES{
    "one of `Unknown`, `Not affected`, `Vulnerable`, `Fixed`, `Testing`", status_from_name};

// Binds each JSON key to its member. Status and severity pass through the name lookups above, so a
// word outside the tables is a failure and not Unknown.
constexpr json::Field<AdvisoryGroup> GROUP_FIELDS[] = {
    json::required<&AdvisoryGroup::name>("name"),
    json::required<&AdvisoryGroup::packages>("packages"),
    json::required<&AdvisoryGroup::status, STATUS_NAMES>("status"),
    json::required<&AdvisoryGroup::severity, SEVERITY_NAMES>("severity"),
    json::field<&AdvisoryGroup::type>("type"),
    json::required<&AdvisoryGroup::affected>("affected"),
    json::field<&AdvisoryGroup::fixed>("fixed"),
    json::field<&AdvisoryGroup::issues>("issues"),
};
constexpr json::Record<AdvisoryGroup> GROUP{"AdvisoryGroup", "advisory groups", GROUP_FIELDS};

// Keeps the first failure of a frame inside a group instead of stopping the
// document, so that the group's frame can still learn the group's name.
class Guarded final : public json::Frame {
public:
    // The failure slot belongs to the enclosing GroupFrame and is held by reference, so that frame
    // must outlive this one.
    Guarded(std::unique_ptr<json::Frame> inner, std::optional<util::Error>& failure)
        : inner_(std::move(inner)), failure_(failure) {}
    util::Status key(std::string& name) override {
        // Once something has failed, the inner frame gets no more events: it may be in a
        // half-finished state, and its later complaints would hide the first.
        return failure_ ? util::Status{} : keep(inner_->key(name));
    }
    util::Status scalar(json::Scalar& value) override {
        return failure_ ? util::Status{} : keep(inner_->scalar(value));
    }
    json::Opened open(bool object) override {
        if (failure_) return nullptr;
        auto frame = inner_->open(object);
        // The error is stored and a null frame returned in its place, so that the parser sees no
        // failure here and goes on to the group's remaining keys.
        if (!frame) {
            failure_ = std::move(frame.error());
            return nullptr;
        }
        if (!*frame) return nullptr;
        // Deeper frames are wrapped as well and share the one slot, so a failure at any depth
        // silences all the guarded frames of the group.
        return std::make_unique<Guarded>(std::move(*frame), failure_);
    }
    util::Status close() override { return failure_ ? util::Status{} : keep(inner_->close()); }

private:
    // Overwrites without looking, which is right because the callers come here only while the slot
    // is empty.
    util::Status keep(util::Status status) {
        if (!status) failure_ = std::move(status.error());
        return {};
    }

    std::unique_ptr<json::Frame> inner_;
    std::optional<util::Error>& failure_;
};

// One group: its fields go on being read after a failure, so that the
// message can name the group even when its name comes after the bad value.
class GroupFrame final : public json::Frame {
public:
    // The position counts from 1 and is used in the message only when the group has no name.
    GroupFrame(AdvisoryGroup& out, size_t position)
        : out_(out), record_(out, GROUP, {json::Place::Element, ""}, true), position_(position) {}
    // Unlike Guarded, this keeps feeding the record after a failure; that is how a name standing
    // after the bad value is still decoded.
    util::Status key(std::string& name) override { return keep(record_.key(name)); }
    util::Status scalar(json::Scalar& value) override { return keep(record_.scalar(value)); }
    json::Opened open(bool object) override {
        auto frame = record_.open(object);
        if (!frame) {
            keep(std::unexpected(std::move(frame.error())));
            return nullptr;
        }
        if (!*frame) return nullptr;
        return std::make_unique<Guarded>(std::move(*frame), failure_);
    }
    util::Status close() override {
        // Closing the record can fail too. That failure is kept only if none came before it, so
        // the message gives the earliest cause.
        keep(record_.close());
        if (!failure_) return {};
        // With a bad severity in the third group, the message begins "Invalid advisory group
        // AVG-7" if that name was read before or after it, and "Invalid advisory group at position
        // 3" if none was.
        std::string group = out_.name.empty() ? fmt::format("at position {}", position_)
                                              : fmt::format("{}", out_.name);
        return std::unexpected(util::make_error(fmt::format("Invalid advisory group {}", group),
                                                std::move(*failure_)));
    }

private:
    util::Status keep(util::Status status) {
        // The first failure wins; later ones are dropped, and success is reported either way so
        // that the events keep coming.
        if (!status && !failure_) failure_ = std::move(status.error());
        return {};
    }

    AdvisoryGroup& out_;
    json::RecordFrame<AdvisoryGroup> record_;
    size_t position_;
    std::optional<util::Error> failure_;
};

class GroupsFrame final : public json::Frame {
public:
    explicit GroupsFrame(std::vector<AdvisoryGroup>& out) : out_(out) {}
    util::Status key(std::string&) override { return {}; }  // an array has none
    util::Status scalar(json::Scalar& value) override {
        // The refused element was never added to the vector, hence the + 1: after two groups it is
        // reported as position 3, the number a GroupFrame would have been given.
        return std::unexpected(util::make_error(
            fmt::format("Invalid advisory group at position {}", out_.size() + 1),
            json::wrong_record_type(json::describe(value), GROUP.name, {}).error()));
    }
    json::Opened open(bool object) override {
        if (!object) {
            return std::unexpected(util::make_error(
                fmt::format("Invalid advisory group at position {}", out_.size() + 1),
                json::wrong_record_type(json::describe_container(object), GROUP.name, {}).error()));
        }
        // The vector grows no more while the group's frame is open.
        AdvisoryGroup& group = out_.emplace_back();
        // The size is taken after the new group was appended, so the first group gets position 1.
        return std::make_unique<GroupFrame>(group, out_.size());
    }
    util::Status close() override { return {}; }

private:
    std::vector<AdvisoryGroup>& out_;
};

// The outermost frame: it accepts an array and refuses an object or a bare value, either of which
// ends the parse.
class Document final : public json::Frame {
public:
    explicit Document(std::vector<AdvisoryGroup>& out) : out_(out) {}
    util::Status key(std::string&) override { return {}; }
    util::Status scalar(json::Scalar& value) override {
        return json::wrong_type(json::describe(value), EXPECTED, {});
    }
    json::Opened open(bool object) override {
        if (object) return json::wrong_type(json::describe_container(object), EXPECTED, {});
        return std::make_unique<GroupsFrame>(out_);
    }
    util::Status close() override { return {}; }

private:
    static constexpr std::string_view EXPECTED = "a list of advisory groups";
    std::vector<AdvisoryGroup>& out_;
};

}  // namespace

std::string_view severity_name(Severity severity) {
    for (const auto& [name, value] : SEVERITIES) {
        if (value == severity) return name;
    }
    // Reached only by a value that is not one of the enumerators, as the table holds them all.
    return "Unknown";
}

// The match is exact, case included: "High" is found, "high" is not.
std::optional<Severity> severity_from_name(std::string_view name) {
    for (const auto& [text, value] : SEVERITIES) {
        if (text == name) return value;
    }
    return std::nullopt;
}

std::optional<GroupStatus> status_from_name(std::string_view name) {
    for (const auto& [text, value] : STATUSES) {
        if (text == name) return value;
    }
    return std::nullopt;
}

util::Result<std::vector<AdvisoryGroup>> decode_advisories(std::string_view text) {
    std::vector<AdvisoryGroup> groups;
    Document document(groups);
    // On failure this returns early and the groups decoded so far are discarded with the vector,
    // so a caller never sees a partial list.
    TRY(json::feed_events(text, document));
    return groups;
}

}  // namespace tessera::feeds
