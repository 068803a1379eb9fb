#include "apple/substitute/store_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "text/double_text.h"
#include "text/json_text.h"
#include "text/utf8.h"

namespace substitute {
namespace {

// A strict JSON reader over one text; every step moves forward, so the pass is linear, and
// nesting is counted and followed without recursion.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool document(MemberVisitor visit, void* context) {
        skip_space();
        if (!take('{')) return false;
        skip_space();
        if (!take('}')) {
            do {
                skip_space();
                const std::size_t key_start = at_;
                if (!string(nullptr)) return false;
                const std::string_view key_text = text_.substr(key_start, at_ - key_start);
                skip_space();
                if (!take(':')) return false;
                skip_space();
                const std::size_t value_start = at_;
                if (!value()) return false;
                visit(context, key_text, text_.substr(value_start, at_ - value_start));
                skip_space();
            } while (take(','));
            if (!take('}')) return false;
        }
        skip_space();
        return at_ == text_.size();  // not a NUL or anything else after the object
    }

    // A string at the current place; its decoded text goes to `out` when given.
    bool string(std::string* out) {
        if (!take('"')) return false;
        for (;;) {
            if (at_ >= text_.size()) return false;
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!escape(out)) return false;
                continue;
            }
            // A run of raw bytes up to the next quote, backslash or control byte: valid UTF-8.
            const std::size_t start = at_;
            while (at_ < text_.size()) {
                const auto b = static_cast<unsigned char>(text_[at_]);
                if (b == '"' || b == '\\' || b < 0x20) break;
                ++at_;
            }
            const std::string_view run = text_.substr(start, at_ - start);
            if (!text::is_valid_utf8(run)) return false;
            if (out != nullptr) out->append(run);
        }
    }

private:
    // A value at a member's place. Containers are followed with a stack of what closes each,
    // kept on the heap: the call stack stays a few frames deep at any nesting, so a small stack
    // limit beside a large environment holds a store nested to the bound.
    bool value() {
        std::vector<char> open;  // '}' or ']' for each container we are inside
        for (;;) {
            if (open.size() >= static_cast<std::size_t>(kMaxDepth) || at_ >= text_.size()) return false;
            const char c = text_[at_];
            if (c == '{' || c == '[') {
                const char close = c == '{' ? '}' : ']';
                ++at_;
                skip_space();
                if (!take(close)) {
                    open.push_back(close);
                    if (close == '}' && !member_name()) return false;
                    continue;  // the container's first value
                }
            } else if (!scalar()) {
                return false;
            }
            // A value is complete: the next one of its container, or the container's end.
            for (;;) {
                if (open.empty()) return true;
                skip_space();
                if (take(',')) {
                    skip_space();
                    if (open.back() == '}' && !member_name()) return false;
                    break;
                }
                if (!take(open.back())) return false;
                open.pop_back();
            }
        }
    }

    // A member's name and its colon, up to its value.
    bool member_name() {
        if (!string(nullptr)) return false;
        skip_space();
        if (!take(':')) return false;
        skip_space();
        return true;
    }

    bool scalar() {
        switch (text_[at_]) {
            case '"': return string(nullptr);
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: return number();
        }
    }

    bool number() {
        take('-');
        if (take('0')) {
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }

    bool digits() {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ > start;
    }

    bool word(std::string_view w) {
        if (text_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }

    std::optional<std::uint32_t> hex4() {
        if (at_ + 4 > text_.size()) return std::nullopt;
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<std::uint32_t>(h - 'A' + 10);
            else return std::nullopt;
        }
        return code;
    }

    bool escape(std::string* out) {
        ++at_;  // the backslash
        if (at_ >= text_.size()) return false;
        const char c = text_[at_++];
        char simple = 0;
        switch (c) {
            case '"': simple = '"'; break;
            case '\\': simple = '\\'; break;
            case '/': simple = '/'; break;
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            case 'u': break;
            default: return false;
        }
        if (simple != 0) {
            if (out != nullptr) out->push_back(simple);
            return true;
        }
        std::optional<std::uint32_t> code = hex4();
        if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return false;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            // A high surrogate needs its low half right after it.
            if (!word("\\u")) return false;
            const std::optional<std::uint32_t> low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        if (out != nullptr) append_utf8(*out, *code);
        return true;
    }

    static void append_utf8(std::string& out, std::uint32_t code) {
        const auto byte = [&](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
        if (code < 0x80) {
            byte(code);
        } else if (code < 0x800) {
            byte(0xC0 | (code >> 6));
            byte(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            byte(0xE0 | (code >> 12));
            byte(0x80 | ((code >> 6) & 0x3F));
            byte(0x80 | (code & 0x3F));
        } else {
            byte(0xF0 | (code >> 18));
            byte(0x80 | ((code >> 12) & 0x3F));
            byte(0x80 | ((code >> 6) & 0x3F));
            byte(0x80 | (code & 0x3F));
        }
    }

    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void skip_space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The shortest text that reads back as the double, the same in every locale; it always has a
// fraction or an exponent, so it reads back as a double and not as an integer.
std::string real_text(double value) {
    if (!std::isfinite(value)) return "null";  // JSON has no such numbers
    std::string text;
    text::append_double_text(text, value);
    return text;
}

}  // namespace

bool visit_store(std::string_view text, MemberVisitor visit, void* context) {
    return text.size() <= kMaxStoreBytes && Reader(text).document(visit, context);
}

std::optional<std::vector<StoredMember>> parse_store(std::string_view text) {
    std::vector<StoredMember> members;
    const auto keep = [](void* list, std::string_view key_text, std::string_view value_text) {
        std::string key;
        Reader(key_text).string(&key);
        static_cast<std::vector<StoredMember>*>(list)->push_back({std::move(key), key_text, value_text});
    };
    if (!visit_store(text, keep, &members)) return std::nullopt;
    return members;
}

bool key_is(std::string_view key_text, std::string_view key) {
    if (key_text.size() < 2) return false;
    const std::string_view inside = key_text.substr(1, key_text.size() - 2);
    if (inside.find('\\') == std::string_view::npos) return inside == key;
    std::string decoded;
    Reader(key_text).string(&decoded);
    return decoded == key;
}

PrefValue value_of_text(std::string_view value_text) {
    if (value_text.empty()) return PrefValue::other();
    switch (value_text.front()) {
        case '"': {
            std::string decoded;
            Reader(value_text).string(&decoded);
            return PrefValue::of_text(std::move(decoded));
        }
        case 't': return PrefValue::of_truth(true);
        case 'f': return PrefValue::of_truth(false);
        case 'n': case '[': case '{': return PrefValue::other();
        default: break;
    }
    // The reader has checked the number's grammar; from_chars reads it in any locale.
    const char* const end = value_text.data() + value_text.size();
    if (value_text.find_first_of(".eE") == std::string_view::npos) {
        long long integer = 0;
        const auto read = std::from_chars(value_text.data(), end, integer);
        if (read.ec != std::errc() || read.ptr != end) return PrefValue::other();
        return PrefValue::of_integer(integer);
    }
    double real = 0;
    const auto read = std::from_chars(value_text.data(), end, real);
    if (read.ec != std::errc() || read.ptr != end) return PrefValue::other();
    return PrefValue::of_real(real);
}

std::string json_text_of(const PrefValue& value) {
    switch (value.kind) {
        case PrefValue::Kind::Integer: return std::to_string(value.integer);
        case PrefValue::Kind::Real: return real_text(value.real);
        case PrefValue::Kind::Text: return text::json_string_of_bytes(value.text);
        case PrefValue::Kind::Truth: return value.truth ? "true" : "false";
        case PrefValue::Kind::Absent:
        case PrefValue::Kind::Other: break;
    }
    return "null";
}

std::string render_store(const std::vector<StoredMember>& members) {
    std::string out = "{";
    for (const StoredMember& member : members) {
        if (&member != &members.front()) out += ',';
        out += member.key_text;
        out += ':';
        out += member.value_text;
    }
    out += "}\n";
    return out;
}

}  // namespace substitute
