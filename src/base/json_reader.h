// Decodes JSON text straight into records without building a document tree: a scanner of its
// own records the values of the usual documents, and nlohmann/json's event parser checks and
// records everything else, syntax errors included. The reader hands the values to the record's
// fields. `list` reads every installed.json, so this keeps it short.
// A value of the wrong type for its field is an error in the style of a JSON decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kcm {

// The German text of a syntax error that a parser reports at the given byte (counted from 1, as
// nlohmann/json counts) of a text of the given length.
std::string describeJsonSyntaxError(size_t byte, size_t length);

class JsonReader {
public:
    // Quick reads the common documents with a scanner of its own and leaves the rest to the event
    // parser; Thorough uses the event parser alone (the tests compare the two).
    enum class Parser : std::uint8_t { Quick, Thorough };

    // Parses the whole text; a syntax error, or nesting deeper than 64 levels, fails the reader.
    explicit JsonReader(std::string_view text, Parser parser = Parser::Quick);

    // Each reader consumes one value. A null leaves the target as it was.
    void text(std::string& target, const char* field);
    void integer(long long& target, const char* field);
    void number(double& target, const char* field);
    void boolean(bool& target, const char* field);
    void texts(std::vector<std::string>& target, const char* field);
    // Calls member(key) for each member; member must consume the value. The key lives as long
    // as the reader.
    void object(const char* field, const std::function<void(std::string_view key)>& member);
    // Calls element() for each element; element must consume the value.
    void array(const char* field, const std::function<void()>& element);
    // Consumes any value.
    void skip();
    // Fails unless the top-level value has been consumed whole.
    void finish();

    bool failed() const { return !error_.empty(); }
    // A German description of the first problem; syntax errors name the byte offset.
    const std::string& error() const { return error_; }

private:
    // One parsed value, or the start or end of an object or array, in text order.
    struct Event {
        // Unsigned: an integer above the range of long long.
        enum class Kind : std::uint8_t {
            Null, Bool, Integer, Unsigned, Float, String, Key, Object, EndObject, Array, EndArray
        };
        Kind kind = Kind::Null;
        bool flag = false;  // a Bool's value
        // A String's or Key's text, or a number's text as written, as a range of texts_.
        std::uint32_t at = 0, size = 0;
        long long integer = 0;  // an Integer's value
        double floating = 0;    // the value of every number
    };
    friend class JsonEventSink;
    friend class QuickJsonScanner;
    friend struct JsonReaderProbe;  // the tests compare the events of the two parsers

    const Event* next() const;
    std::string_view textOf(const Event& event) const { return std::string_view(texts_).substr(event.at, event.size); }
    void fail(std::string message);
    void typeMismatch(const char* field, const char* expected);

    std::vector<Event> events_;
    std::string texts_;  // the texts of all events, one after the other
    size_t at_ = 0;
    std::string error_;
    Parser decidedBy_ = Parser::Quick;
};

}  // namespace kcm
