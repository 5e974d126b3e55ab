// Error values and results: no exceptions cross module boundaries. An error's text is the German
// sentence the user sees; wrap() builds "Prefix: cause" once, where the prefix is added.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kcm {

struct Error {
    std::string text;
};

// An error whose text is the format with "%w" replaced by the cause's text.
Error wrap(std::string_view format, const Error& cause);
// The error of an exception that reached a last-resort handler (what() may be empty).
Error unexpectedFailure(std::string_view what);

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

// A result without a value: success, or an error.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace kcm
