/*
 * Builds one compact JSON text in m_out as the calls arrive. Each value or container opening first
 * calls Separate, which puts a comma between siblings using a stack of per-container "nothing
 * written yet" flags. Right after Key no comma is added, because the colon already separates.
 * Strings are escaped byte by byte, and their UTF-8 is checked with Utf8SequenceLength. Each Begin
 * must be paired with its End, since End pops the flag stack without checking it.
 */
#include "cli/JsonWriter.h"

#include <cstdio>

namespace hmc::cli {

// For {"a":1,"b":2}: Key("a") meets a fresh container and writes no comma, Int(1) follows a key
// and skips, and Key("b") finds the flag cleared and writes a comma. At top level the stack is
// empty, so nothing is written.
void JsonWriter::Separate() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first.empty()) {
        if (!m_first.back()) m_out += ',';
        m_first.back() = false;
    }
}

JsonWriter& JsonWriter::BeginObject() {
    Separate();
    m_out += '{';
    m_first.push_back(true);
    return *this;
}

// No Separate is called here, so a closing brace never gets a comma. The parent's flag was already
// cleared when this container opened.
JsonWriter& JsonWriter::EndObject() {
    m_out += '}';
    m_first.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    Separate();
    m_out += '[';
    m_first.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    m_out += ']';
    m_first.pop_back();
    return *this;
}

// Key writes through String, so the key's own Separate places any comma. m_afterKey then stops the
// value's Separate from adding another.
JsonWriter& JsonWriter::Key(std::string_view k) {
    String(k);
    m_out += ':';
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) {
    Separate();
    m_out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // A well-formed sequence goes through as it is; any other byte becomes U+FFFD, so
            // the document stays UTF-8 whatever a file name or an argument holds.
            const std::size_t n = Utf8SequenceLength(s.substr(i));
            // A lone continuation byte or a truncated sequence gives 0 and is replaced one byte at
            // a time. For example, bytes C3 41 become U+FFFD followed by 'A'.
            if (n == 0) {
                m_out += REPLACEMENT;
                ++i;
            } else {
                m_out.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                m_out += "\\\"";
                break;
            case '\\':
                m_out += "\\\\";
                break;
            case '\n':
                m_out += "\\n";
                break;
            case '\r':
                m_out += "\\r";
                break;
            case '\t':
                m_out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    m_out += buf;
                } else {
                    m_out += static_cast<char>(c);
                }
        }
    }
    m_out += '"';
    return *this;
}

// Lead bytes C0, C1 and F5 to FF are refused. The second byte's range is narrowed after E0, ED, F0
// and F4 to keep out overlong forms, surrogates and code points above U+10FFFF. E2 82 AC gives 3;
// ED A0 80 gives 0 because A0 is above 9F.
std::size_t Utf8SequenceLength(std::string_view s) {
    if (s.empty()) return 0;
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut short by the end of s counts as malformed.
    if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(k) < 0x80 || b(k) > 0xBF) return 0;
    return n;
}

JsonWriter& JsonWriter::Int(long v) {
    Separate();
    m_out += std::to_string(v);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
    Separate();
    m_out += v ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    Separate();
    m_out += "null";
    return *this;
}

}  // namespace hmc::cli
