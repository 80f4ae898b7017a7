#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/args.h"
#include "cli/cli.h"

// A small declarative command-line parser: the program describes its options and subcommands as
// constant data (`CommandDecl`, views of arrays), and `parse_command_line` tokenises, validates,
// fills in defaults and writes help and usage errors from that one description.
namespace marbleton::cli {

enum class ValueKind {
  flag,        // no value; true when present
  text,        // any valid UTF-8
  path,        // any bytes, kept as typed
  unsigned64,  // decimal digits, optional leading '+'
  word,        // as unsigned64, limited to std::size_t
  float64,     // decimal floating-point syntax; NaN and infinities are refused
  choice,      // exactly one of `choices`
};

enum class Form { option, positional };
enum class Scope { local, global };  // global: accepted before and after the subcommand name
enum class Presence { optional, required };
// What a command that does not use a global option does with it: accepts it and does nothing
// (its help lists it under a heading of its own), or refuses it (its help leaves it out; the
// refusal itself is the driver's).
enum class Unused { ignored, refused };
// single: the last occurrence wins. A repeated positional takes every remaining value, so it
// must be the command's last positional.
enum class Arity { single, repeated };

// The index of the chosen value in `OptionDecl::choices`.
struct Choice {
  std::size_t index = 0;
};
using Value = std::variant<bool, std::string, std::uint64_t, double, Choice>;

// Writes one parsed value into the record. Repeated options call it once per occurrence.
using Store = void (*)(Args&, const Value&);

struct OptionDecl {
  // The long name without "--"; for a positional, its value name.
  std::string_view name{};
  // Shown as <VALUE_NAME>; empty for flags.
  std::string_view value_name{};
  ValueKind kind = ValueKind::text;
  Form form = Form::option;
  // Possible values of a choice, in the order help and errors list them.
  std::span<const std::string_view> choices{};
  // Parsed like a typed value and stored when the option is absent.
  std::optional<std::string_view> default_value{};
  Scope scope = Scope::local;
  Presence presence = Presence::optional;
  Arity arity = Arity::single;
  // Long names of options of the same command that may not be given together with this one.
  // The relation is symmetric: declaring it on one side is enough.
  std::span<const std::string_view> conflicts{};
  std::string_view help{};
  Store store = nullptr;
  // For a global option: what commands that do not use it do with it.
  Unused unused = Unused::ignored;
};

struct CommandDecl {
  std::string_view name{};
  // One line on what the command does: its row in the command list and the head of its help.
  std::string_view about{};
  // The program's version: when set, `--version` before any subcommand prints "{name} {version}".
  std::string_view version{};
  // Puts the subcommand's record, with its defaults, into `Args::command`.
  void (*select)(Args&) = nullptr;
  std::span<const OptionDecl> options{};
  // Long names of the program's global options this command uses; help lists the others apart
  // (or not at all, see `Unused`). For the program itself: those the run without a command uses.
  std::span<const std::string_view> uses{};
  std::span<const CommandDecl> subcommands{};
  // Whole command lines, shown at the end of the command's help.
  std::span<const std::string_view> examples{};
};

// Parses `argv` (argv[0] is the program path; its file name is shown in usage lines) against
// `program`. Returns the filled record, or the help text (status 0) or a usage error (status 2).
std::variant<Args, ParseExit> parse_command_line(const CommandDecl& program,
                                                 const std::vector<std::string>& argv);

// Parses one value of `kind` the way the command line does. On failure returns the reason shown
// after the value in the error ("invalid digit found in string", ...).
std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max);
std::variant<double, std::string> parse_float(std::string_view text);

namespace detail {

template <typename T>
struct Unwrapped {
  using type = T;
};
template <typename T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};

template <typename Field>
void assign(Field& field, const Value& value) {
  using T = typename Unwrapped<Field>::type;
  if constexpr (std::is_same_v<Field, std::vector<std::string>>) {
    field.push_back(std::get<std::string>(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    field = std::get<bool>(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    field = std::get<std::string>(value);
  } else if constexpr (std::is_same_v<T, double>) {
    field = std::get<double>(value);
  } else if constexpr (std::is_enum_v<T>) {
    // Choices are declared in the enumeration's own order.
    field = static_cast<T>(std::get<Choice>(value).index);
  } else {
    static_assert(std::is_unsigned_v<T>, "unsupported field type");
    field = static_cast<T>(std::get<std::uint64_t>(value));
  }
}

// The record type a member pointer points into.
template <typename Member>
struct MemberOf;
template <typename Owner, typename Field>
struct MemberOf<Field Owner::*> {
  using owner = Owner;
};

template <auto member>
void store_member(Args& args, const Value& value) {
  using Owner = typename MemberOf<decltype(member)>::owner;
  if constexpr (std::is_same_v<Owner, Args>) {
    assign(args.*member, value);
  } else {
    assign(std::get<Owner>(*args.command).*member, value);
  }
}

}  // namespace detail

// A `Store` writing into a member of `Args`, or of the subcommand record that
// `CommandDecl::select` has put into `Args::command`: store_into<&Risk::file>.
template <auto member>
inline constexpr Store store_into = &detail::store_member<member>;

}  // namespace marbleton::cli
