// Value-or-error result used by the emulator's calls that can fail (files, sockets, scripts).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace rk::emu {

struct Error {
    std::string message; // what failed, for people
    int system_error = 0; // errno of the failing system call, 0 when none
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<T>(state_); }
    const T& value() const { return std::get<T>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<Error>(state_); }

private:
    std::variant<T, Error> state_;
};

struct Ok {};
using Outcome = Result<Ok>;

} // namespace rk::emu
