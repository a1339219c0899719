// Fault descriptions and the checks of a handset configuration.
#include <charconv>
#include <cstdio>

#include "sim/handset.h"

namespace tarvex::sim {
namespace {

// One table serves both directions: parse_fault looks up the word to get the request, and
// describe_fault looks up the request to print the word.
struct Named {
    std::string_view name;
    Request request;
};
constexpr Named kTargets[] = {
    {"at", Request::kAt},
    {"cext", Request::kCext},
    {"hwver", Request::kHwver},
    {"ggmr", Request::kGgmr},
    {"nv-check", Request::kNvCheck},
    {"new-nv", Request::kNewNv},
    {"sysver", Request::kSysver},
    {"download", Request::kDownload},
    {"upapp", Request::kUpapp},
    {"upgrade", Request::kUpgrade},
    {"any-at", Request::kAnyAt},
    {"setup", Request::kSetup},
    {"write", Request::kWrite},
    {"finish", Request::kFinish},
    {"any-frame", Request::kAnyFrame},
};

// needs_value only makes parse_fault refuse a missing value. A kind without it still takes one, so
// "error=5@at" parses and keeps the 5.
struct NamedKind {
    std::string_view name;
    FaultKind kind;
    bool needs_value;
};
constexpr NamedKind kKinds[] = {
    {"no-answer", FaultKind::kNoAnswer, false}, {"delay", FaultKind::kDelay, true},
    {"error", FaultKind::kAtError, false},      {"bad-crc", FaultKind::kBadHeaderCrc, false},
    {"bad-etx", FaultKind::kBadEtx, false},     {"code", FaultKind::kErrorCode, true},
    {"seg-error", FaultKind::kSegError, true},  {"wrong-mode", FaultKind::kWrongMode, false},
    {"hangup", FaultKind::kHangUp, false},
};

// Compares enumerator positions, so AT requests must stay declared up to kAnyAt and frame requests
// after it.
bool is_frame(Request r) {
    return r > Request::kAnyAt;
}

// Decimal or 0x-hexadecimal, the whole text.
std::optional<std::int64_t> parse_number(std::string_view text) {
    int base = 10;
    // The length must exceed 2 so that a bare "0x" falls through to base 10, where parsing stops
    // at the x and the text is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    // from_chars stops quietly at the first character it cannot use, so "12ms" is caught by
    // comparing the end pointer; a number too big for 64 bits comes back in ec. A leading minus is
    // accepted, and the callers check the range.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// Returns the reason a fault makes no sense, or nothing. parse_fault and check_config share it, so
// faults built in code meet the same rules as faults from text.
std::optional<std::string> check_fault(const Fault& f) {
    const bool frame = is_frame(f.on);
    switch (f.kind) {
        case FaultKind::kAtError:
            if (frame) return std::string("error applies to AT commands only");
            break;
        case FaultKind::kBadHeaderCrc:
        case FaultKind::kBadEtx:
        case FaultKind::kErrorCode:
        case FaultKind::kSegError:
            if (!frame) return std::string("this fault applies to frames only");
            break;
        case FaultKind::kWrongMode:
            if (f.on != Request::kSetup) return std::string("wrong-mode applies to setup only");
            break;
        default:
            break;
    }
    if (f.kind == FaultKind::kErrorCode && (f.value < 0 || f.value > 0xFF || f.value == RC_OK)) {
        return std::string("code must be a byte other than 0xC0");
    }
    if (f.kind == FaultKind::kSegError && (f.value < 0 || f.value > 0xFFFF)) {
        return std::string("seg-error needs a segment 0..65535");
    }
    if (f.kind == FaultKind::kDelay && f.value < 0) return std::string("delay must be >= 0");
    // -1 stands for "never" and passes. A 0 passes too and makes the handset use its configured
    // restart delay.
    if (f.kind == FaultKind::kHangUp && f.value < -1) return std::string("hangup time < 0");
    if (f.count == 0 || f.count < -1) return std::string("count must be 1 or more, or all");
    if (f.segment < -1 || f.segment > 0xFFFF || (f.segment >= 0 && f.on != Request::kWrite)) {
        return std::string("bad segment");
    }
    return std::nullopt;
}

}  // namespace

// Cuts the text at the first @, then the left part at the first = and the right part at the first
// *. "delay=200@seg3*2" thus becomes kDelay with value 200 on kWrite, segment 3, for two requests.
// On failure the reason goes to error, which may be null.
std::optional<Fault> parse_fault(std::string_view spec, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<Fault> {
        if (error) *error = "fault \"" + std::string(spec) + "\": " + why;
        return std::nullopt;
    };
    const auto at = spec.find('@');
    if (at == std::string_view::npos) return fail("expected KIND[=VALUE]@TARGET[*COUNT]");
    std::string_view kind_part = spec.substr(0, at);
    std::string_view target_part = spec.substr(at + 1);

    Fault f;
    std::string_view value_text;
    if (const auto eq = kind_part.find('='); eq != std::string_view::npos) {
        value_text = kind_part.substr(eq + 1);
        kind_part = kind_part.substr(0, eq);
    }
    const NamedKind* kind = nullptr;
    for (const NamedKind& k : kKinds) {
        if (k.name == kind_part) kind = &k;
    }
    if (!kind) return fail("unknown fault \"" + std::string(kind_part) + "\"");
    f.kind = kind->kind;
    if (kind->needs_value && value_text.empty()) return fail("needs =VALUE");
    if (!value_text.empty()) {
        if (f.kind == FaultKind::kHangUp && value_text == "never") {
            f.value = -1;
        } else if (auto v = parse_number(value_text)) {
            f.value = *v;
        } else {
            return fail("bad value \"" + std::string(value_text) + "\"");
        }
    } else if (!kind->needs_value && f.kind != FaultKind::kHangUp) {
        f.value = 0;
    }

    if (const auto star = target_part.find('*'); star != std::string_view::npos) {
        const std::string_view count = target_part.substr(star + 1);
        target_part = target_part.substr(0, star);
        if (count == "all") {
            f.count = -1;
        } else if (auto v = parse_number(count); v && *v > 0 && *v <= 1'000'000) {
            f.count = static_cast<int>(*v);
        } else {
            return fail("bad count \"" + std::string(count) + "\"");
        }
    }
    bool found = false;
    for (const Named& t : kTargets) {
        if (t.name == target_part) {
            f.on = t.request;
            found = true;
        }
    }
    // Tried after the table, so a listed name wins. "seg12" means write requests for segment 12;
    // "seg" alone has no number and ends as an unknown target.
    if (!found && target_part.substr(0, 3) == "seg") {
        if (auto v = parse_number(target_part.substr(3)); v && *v >= 0 && *v <= 0xFFFF) {
            f.on = Request::kWrite;
            f.segment = static_cast<int>(*v);
            found = true;
        }
    }
    if (!found) return fail("unknown target \"" + std::string(target_part) + "\"");
    if (auto why = check_fault(f)) return fail(*why);
    return f;
}

// Builds the text in the form parse_fault reads, for traces and error messages: kErrorCode with
// value 197 on kWrite, no segment and count 1, gives "code=0xC5@write".
std::string describe_fault(const Fault& f) {
    std::string s;
    for (const NamedKind& k : kKinds) {
        if (k.kind == f.kind) s = std::string(k.name);
    }
    if (f.kind == FaultKind::kErrorCode) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(f.value));
        s += std::string("=") + buf;
    } else if (f.kind == FaultKind::kHangUp && f.value < 0) {
        s += "=never";
    } else if (f.value != 0 || f.kind == FaultKind::kDelay || f.kind == FaultKind::kSegError) {
        // Delay and seg-error print even a 0, because parse_fault requires a value for them; kinds
        // without a required value leave a 0 out.
        s += "=" + std::to_string(f.value);
    }
    s += "@";
    if (f.on == Request::kWrite && f.segment >= 0) {
        s += "seg" + std::to_string(f.segment);
    } else {
        for (const Named& t : kTargets) {
            if (t.request == f.on) s += std::string(t.name);
        }
    }
    if (f.count != 1) s += f.count < 0 ? "*all" : "*" + std::to_string(f.count);
    return s;
}

std::optional<std::string> check_config(const HandsetConfig& c) {
    if (c.accepted_rates.empty()) return std::string("no accepted line rate");
    for (int r : c.accepted_rates) {
        if (r <= 0) return "bad line rate " + std::to_string(r);
    }
    if (c.download_rate < 0) return std::string("bad download rate");
    if (c.drop_delay_ms < 0 || c.restart_delay_ms < 0 || c.segment_delay_ms < 0) {
        return std::string("delays must be >= 0");
    }
    // With 0 the quiet-line event would fall due at the time of the byte that set it and drop the
    // partial frame before the next byte, so no frame could complete.
    if (c.frame_idle_ms <= 0) return std::string("the quiet-line time must be > 0");
    // 0x40000 is where a mode 0 setup starts writing, so a capacity up to that value would leave
    // such an image no room.
    if (c.flash_capacity <= 0x40000) return std::string("flash capacity too small");
    if (c.initial_flash.size() > c.flash_capacity) {
        return std::string("initial flash larger than the flash capacity");
    }
    for (const std::string* text : {&c.hwver, &c.ggmr, &c.nv, &c.sysver}) {
        // The explicit length 3 is needed because a string built from the bare literal would end
        // at its NUL. A line end inside a reply would split it into two lines for the reader.
        if (text->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            return "reply text \"" + *text + "\" holds a line end or NUL";
        }
    }
    for (const Fault& f : c.faults) {
        if (auto why = check_fault(f)) return "fault " + describe_fault(f) + ": " + *why;
    }
    return std::nullopt;
}

}  // namespace tarvex::sim
