// A strict JSON checker for tests and the fuzz target: one JSON text as the
// standard defines it (objects, arrays, strings with their escapes, numbers
// without leading zeros, true/false/null, whitespace between tokens), in valid
// UTF-8 with no control characters inside strings. No NaN, no Infinity, no
// trailing commas, nothing after the value. Host programs that parse the unit's
// replies this strictly must never fail.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace strict_json {

// A recursive-descent parser over one forward-moving cursor, p_. Each parse method returns true
// with p_ just past what it accepted, or false with a reason recorded, and callers pass false
// straight up. The cursor is never rewound, so a Checker serves for one check() call.
class Checker {
  public:
    // The text is borrowed, not copied, and must outlive the Checker. Its end comes from length,
    // so a zero byte inside is examined like any other character.
    Checker(const char *text, size_t length) : p_(text), end_(text + length) {}

    // True when the whole text is one valid JSON value; otherwise `error()`
    // tells where it went wrong.
    bool check() {
        ws();
        if (!value(0)) {
            return false;
        }
        ws();
        // A valid value followed by anything but whitespace is refused here, so "1 2" fails
        // although the 1 parsed.
        return p_ == end_ || fail("text after the value");
    }
    const std::string &error() const { return error_; }

  private:
    // Bounds the recursion and so the stack. The outermost value has depth 0, so an empty array at
    // depth 64 still passes, while an element inside it would have depth 65 and fails.
    static constexpr int kMaxDepth = 64;

    // Keeps the first reason, which comes from the innermost method, as callers may report again
    // on the way out. It returns false so that it can end a return statement.
    bool fail(const char *why) {
        if (error_.empty()) {
            error_ = why;
        }
        return false;
    }
    // Exactly the four whitespace characters JSON allows; isspace would also let form feed and
    // vertical tab through.
    void ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
            ++p_;
        }
    }
    // Stops after the word itself: "truex" passes here, and the leftover x is refused by whichever
    // caller looks at the next character.
    bool literal(const char *word) {
        for (const char *w = word; *w; ++w, ++p_) {
            if (p_ >= end_ || *p_ != *w) {
                return fail("bad literal");
            }
        }
        return true;
    }
    // Chooses by the first character without consuming it, so object(), array() and string() each
    // begin by stepping over their opening character.
    bool value(int depth) {
        if (depth > kMaxDepth) {
            return fail("nested too deep");
        }
        if (p_ >= end_) {
            return fail("value expected");
        }
        switch (*p_) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }
    bool object(int depth) {
        ++p_;
        ws();
        // The empty object is accepted only before the loop. After a comma the loop insists on
        // another name, so {"a":1,} fails. Names are not compared, so duplicates pass.
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            ws();
            if (p_ >= end_ || *p_ != '"') {
                return fail("member name expected");
            }
            if (!string()) {
                return false;
            }
            ws();
            if (p_ >= end_ || *p_ != ':') {
                return fail("':' expected");
            }
            ++p_;
            ws();
            if (!value(depth + 1)) {
                return false;
            }
            ws();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                return true;
            }
            return fail("',' or '}' expected");
        }
    }
    bool array(int depth) {
        ++p_;
        ws();
        // As with objects, a closing bracket may come first but not after a comma: in [1,] value()
        // meets the bracket and fails.
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            ws();
            if (!value(depth + 1)) {
                return false;
            }
            ws();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                return true;
            }
            return fail("',' or ']' expected");
        }
    }
    static bool hex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    // One UTF-8 character of two to four bytes, shortest form, no surrogates.
    bool utf8() {
        // The cast matters where char is signed: byte 0xC3 would otherwise be negative and miss
        // every range below.
        const uint8_t c = static_cast<uint8_t>(*p_);
        int more;
        uint32_t cp;
        // Leads 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 exceed the
        // Unicode range. The mask keeps the lead's payload bits: for C3 A9, 3 shifted left by 6
        // and joined with 0x29 gives 0xE9.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07u;
        } else {
            return fail("invalid UTF-8 lead byte");
        }
        ++p_;
        for (int i = 0; i < more; ++i, ++p_) {
            if (p_ >= end_ || (static_cast<uint8_t>(*p_) & 0xC0u) != 0x80u) {
                return fail("invalid UTF-8 continuation");
            }
            cp = (cp << 6) | (static_cast<uint8_t>(*p_) & 0x3Fu);
        }
        // Catches what the lead byte alone cannot: E0 80 80 decodes to 0 (overlong), ED A0 80 to
        // 0xD800 (a surrogate), F4 90 80 80 to 0x110000 (too large). Two-byte forms need no test,
        // since lead 0xC2 already gives at least 0x80.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return fail("overlong or surrogate UTF-8");
        }
        return true;
    }
    // Must be entered with p_ on the opening quote, which it skips unchecked; value() and object()
    // both test for it first.
    bool string() {
        ++p_;
        while (p_ < end_) {
            const uint8_t c = static_cast<uint8_t>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) {
                return fail("control character in string");
            }
            if (c == '\\') {
                ++p_;
                if (p_ >= end_) {
                    return fail("cut escape");
                }
                const char e = *p_;
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i) {
                        ++p_;
                        if (p_ >= end_ || !hex(*p_)) {
                            return fail("bad \\u escape");
                        }
                    }
                } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' &&
                           e != 'n' && e != 'r' && e != 't') {
                    return fail("bad escape");
                }
                ++p_;
            } else if (c >= 0x80) {
                if (!utf8()) {
                    return false;
                }
            } else {
                ++p_;
            }
        }
        return fail("unterminated string");
    }
    bool digits() {
        if (p_ >= end_ || *p_ < '0' || *p_ > '9') {
            return fail("digit expected");
        }
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            ++p_;
        }
        return true;
    }
    bool number() {
        if (p_ < end_ && *p_ == '-') {
            ++p_;
        }
        // A leading zero is consumed alone, so in "01" the 1 is left over and the caller refuses
        // it. "0.5" goes on to the fraction.
        if (p_ < end_ && *p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return fail("value expected");
        }
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            // A point or an exponent mark needs at least one digit after it, so "1." and "1e+"
            // both fail.
            if (!digits()) {
                return false;
            }
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            if (!digits()) {
                return false;
            }
        }
        return true;
    }

    const char *p_;
    const char *end_;
    std::string error_;
};

// error is written only on failure; after a success the caller's string keeps its old content.
inline bool valid(const std::string &text, std::string *error = nullptr) {
    Checker checker(text.data(), text.size());
    const bool ok = checker.check();
    if (!ok && error) {
        *error = checker.error();
    }
    return ok;
}

// Splits `text` into the lines that end with CR LF; the part after the last
// CR LF (a line cut off) goes to *rest when given.
inline std::vector<std::string> crlf_lines(const std::string &text, std::string *rest = nullptr) {
    // "a\r\nb\r\nc" gives the lines a and b and the rest c; a text that ends in CR LF leaves an
    // empty rest. A lone CR or LF stays inside its line.
    std::vector<std::string> lines;
    size_t at = 0;
    for (;;) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    if (rest) {
        *rest = text.substr(at);
    }
    return lines;
}

}  // namespace strict_json
