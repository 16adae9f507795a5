#pragma once
// A small streaming JSON writer: one document, compact, well-formed UTF-8 passed through, any
// byte that is not part of it replaced by U+FFFD, control characters escaped.

#include <string>
#include <string_view>
#include <vector>

namespace hmc::cli {

// The length of the well-formed UTF-8 sequence at the start of s; 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view s);

class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view k);
    JsonWriter& String(std::string_view s);
    JsonWriter& Int(long v);
    JsonWriter& Bool(bool v);
    JsonWriter& Null();

    // Key and value in one call.
    JsonWriter& Field(std::string_view k, std::string_view v) { return Key(k).String(v); }
    JsonWriter& Field(std::string_view k, const char* v) { return Key(k).String(v); }
    JsonWriter& Field(std::string_view k, int v) { return Key(k).Int(v); }
    JsonWriter& Field(std::string_view k, long v) { return Key(k).Int(v); }
    JsonWriter& Field(std::string_view k, bool v) { return Key(k).Bool(v); }

    const std::string& Text() const { return m_out; }

    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

private:
    void Separate();

    std::string m_out;
    std::vector<bool> m_first;  // per open container: nothing written in it yet
    bool m_afterKey = false;
};

}  // namespace hmc::cli
