#pragma once

// Errors travel as values up to main, which prints the one line and exits non-zero.

#include <string>
#include <utility>
#include <variant>

namespace Mkbootimage {

struct Error
{
  std::string file;  // the file the error is about
  unsigned line = 0; // its line (manifest entries), 0 when none
  std::string what;

  std::string text() const
  {
    std::string t = file;
    if (line)
      t += ":" + std::to_string(line);
    return t + ": " + what;
  }
};

inline Error error(std::string file, std::string what)
{
  return Error{ std::move(file), 0, std::move(what) };
}

inline Error error(std::string file, unsigned line, std::string what)
{
  return Error{ std::move(file), line, std::move(what) };
}

// A value or the error that prevented it.
template <typename T> class Result
{
public:
  Result(T v) : _v(std::move(v)) {}
  Result(Error e) : _v(std::move(e)) {}

  explicit operator bool() const { return _v.index() == 0; }
  T &operator*() { return std::get<0>(_v); }
  T *operator->() { return &std::get<0>(_v); }
  Error const &error() const { return std::get<1>(_v); }

private:
  std::variant<T, Error> _v;
};

// For operations without a value: an empty optional-like result.
struct Done
{
};
using Status = Result<Done>;
inline Status ok()
{
  return Done{};
}

} // namespace Mkbootimage
