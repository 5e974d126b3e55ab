// Error values and results: no exceptions cross module boundaries. An error's text is the German
// sentence the user sees, built once where the failure is known.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kcm {

struct Error {
    std::string text;
};

// The errors are made by one family of helpers (a failed step on a path: pathError in
// platform/files.h):
// the pattern with its arguments put in as format (base/text.h) does: "%s", "%v", "%d" take the next;
Error formatError(std::string_view pattern, const std::vector<std::string>& arguments);
// the pattern with "%w" replaced by the cause's text, for "Prefix: %w";
Error wrap(std::string_view pattern, const Error& cause);
// an exception that reached a last-resort handler (what() may be empty).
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
