#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

// error/: errors as values (Error, Result<T>, AppError). Ground floor: includes nothing of ours.
namespace marbleton {

enum class ErrorKind { general, provider, missing_env };

// An error is a value: what failed, then the lower-level reasons, outermost first.
// For `provider` the message is the provider's text and for `missing_env` the variable's
// name; `display()` adds the fixed wording users see.
struct Error {
  ErrorKind kind = ErrorKind::general;
  std::string message;
  std::vector<std::string> causes;

  // The text shown after "Error: ".
  std::string display() const {
    switch (kind) {
      case ErrorKind::provider:
        return "provider error: " + message;
      case ErrorKind::missing_env:
        return "missing required environment variable: " + message;
      case ErrorKind::general:
        break;
    }
    return message;
  }
};

inline Error make_error(std::string message) {
  return Error{ErrorKind::general, std::move(message), {}};
}

inline Error provider_error(std::string message) {
  return Error{ErrorKind::provider, std::move(message), {}};
}

inline Error missing_env_error(std::string variable) {
  return Error{ErrorKind::missing_env, std::move(variable), {}};
}

// A T or an Error. tl::expected has std::expected's interface, so moving to C++23 is a rename.
template <typename T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected(make_error(std::move(message)));
}

}  // namespace marbleton
