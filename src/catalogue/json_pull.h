// A small pull reader for JSON text that decodes straight into records, without building a
// document tree first: the catalogue is decoded on every start, so this keeps start-up short.
// It checks the full JSON syntax; a value of the wrong type for its field is an error.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kcm {

class JsonPull {
public:
    explicit JsonPull(std::string_view text) : text_(text) {}

    // Each reader consumes one value. A null leaves the target as it was.
    void text(std::string& target, const char* field);
    void integer(long long& target, const char* field);
    void number(double& target, const char* field);
    void boolean(bool& target, const char* field);
    void texts(std::vector<std::string>& target, const char* field);
    // Calls member(key) for each member; member must consume the value.
    void object(const char* field, const std::function<void(const std::string& key)>& member);
    // Calls element() for each element; element must consume the value.
    void array(const char* field, const std::function<void()>& element);
    // Consumes and checks any value.
    void skip();
    // After the top-level value only white space may follow.
    void finish();

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

private:
    enum class Kind { String, Number, Object, Array, True, False, Null, End, Invalid };
    // Fails for the end of the text or a character that starts no value; true when it did.
    bool syntaxProblem(Kind kind);
    Kind peek();
    void fail(const std::string& message);
    void typeMismatch(const char* field, const char* expected);
    bool consume(char c);
    std::string readString();
    std::string_view readNumber();
    void readLiteral(std::string_view word);

    std::string_view text_;
    size_t at_ = 0;
    int depth_ = 0;
    std::string error_;
};

}  // namespace kcm
