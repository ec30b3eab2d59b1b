/*
 * Builds the messages for calls with wrong arguments: missing, too many, unexpected or given
 * twice. The functions only format what they are given, so counts, positions and names must be
 * worked out by the caller. Nearly all return a ready TypeError through type_error, but
 * too_many_positional_error returns the bare text and leaves the wrapping to its caller. The
 * wording is visible to running programs, so a change in spacing or plural changes behaviour.
 */
#include "interp/ops/arg_errors.h"

#include "interp/heap/names.h"

namespace jeq::interp {
namespace {

// Only 1 is singular, so a count of 0 reads "0 arguments".
std::string plural_suffix(size_t n) { return n == 1 ? "" : "s"; }
std::string word(size_t n) { return n == 1 ? "argument" : "arguments"; }

RunError type_error(std::string message) { return exc_error(ExcType::TypeError, std::move(message)); }

// Shared by the positional and keyword-only forms. For f with a and b missing it gives "f()
// missing 2 required positional arguments: 'a' and 'b'". The count comes from the list, so the
// number and the names agree.
RunError missing_error(std::string_view name, std::string_view kind, const std::vector<std::string>& missing) {
  const size_t n = missing.size();
  return type_error(std::string(name) + "() missing " + std::to_string(n) + " required " + std::string(kind) + " " +
                    word(n) + ": " + format_missing_names(missing));
}

}  // namespace

std::string format_missing_names(const std::vector<std::string>& names) {
  auto quoted = [](const std::string& s) { return "'" + s + "'"; };
  if (names.empty()) return "";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " and " + quoted(names[1]);
  // Three or more names get a comma before "and": a, b and c become "'a', 'b', and 'c'". The loop
  // stops before the last name, which is added after it.
  std::string head;
  for (size_t i = 0; i + 1 < names.size(); ++i) head += (i == 0 ? "" : ", ") + quoted(names[i]);
  return head + ", and " + quoted(names.back());
}

RunError missing_positional_error(std::string_view name, const std::vector<std::string>& missing) {
  return missing_error(name, "positional", missing);
}

RunError missing_keyword_only_error(std::string_view name, const std::vector<std::string>& missing) {
  return missing_error(name, "keyword-only", missing);
}

// The position is printed as given, so the caller decides whether counting starts at 0 or 1.
RunError anonymous_missing_argument_error(std::string_view param, size_t position) {
  return type_error("function missing required argument '" + std::string(param) + "' (pos " + std::to_string(position) +
                    ")");
}

RunError named_missing_argument_error(std::string_view name, std::string_view param, size_t position) {
  return type_error(std::string(name) + "() missing required argument '" + std::string(param) + "' (pos " +
                    std::to_string(position) + ")");
}

std::string too_many_positional_error(std::string_view name, size_t required, size_t maximum, size_t given,
                                      size_t keyword_only_given) {
  // Equal bounds give one number, as in "takes 1 positional argument"; otherwise a range such as
  // "takes from 1 to 2 positional arguments".
  const std::string takes = required == maximum ? std::to_string(maximum) + " positional " + word(maximum)
                                                : "from " + std::to_string(required) + " to " +
                                                      std::to_string(maximum) + " positional arguments";
  std::string out = std::string(name) + "() takes " + takes + " but " + std::to_string(given) + " ";
  // When keyword-only arguments were passed too, both counts are spelled out: "takes 1 positional
  // argument but 2 positional arguments (and 1 keyword-only argument) were given". The verb is
  // plural here because at least one of each may be counted together.
  if (keyword_only_given > 0) {
    return out + "positional " + word(given) + " (and " + std::to_string(keyword_only_given) + " keyword-only " +
           word(keyword_only_given) + ") were given";
  }
  // The verb follows the number given and not the limit, so 1 takes "was" while 0 and 3 take
  // "were".
  return out + (given == 1 ? "was" : "were") + " given";
}

RunError too_few_positional_error(std::string_view name, size_t minimum, size_t given) {
  return type_error(std::string(name) + "() takes at least " + std::to_string(minimum) + " positional argument" +
                    plural_suffix(minimum) + " (" + std::to_string(given) + " given)");
}

// With n 2, given 3 and exactly false the text is "f() takes at most 2 positional arguments (3
// given)".
RunError positional_count_error(std::string_view name, size_t n, size_t given, bool exactly) {
  return type_error(std::string(name) + "() takes " + (exactly ? "exactly " : "at most ") + std::to_string(n) +
                    " positional argument" + plural_suffix(n) + " (" + std::to_string(given) + " given)");
}

// The keyword flag only adds the word "keyword " before the noun; the counts are printed the same
// way.
RunError too_many_args_error(std::string_view name, size_t maximum, size_t given, bool keyword) {
  return type_error(std::string(name) + "() takes at most " + std::to_string(maximum) + " " +
                    (keyword ? "keyword " : "") + "argument" + plural_suffix(maximum) + " (" + std::to_string(given) +
                    " given)");
}

// The noun is fixed as plural here and does not depend on maximum.
RunError anonymous_too_many_args_error(size_t maximum, size_t given) {
  return type_error("function takes at most " + std::to_string(maximum) + " arguments (" + std::to_string(given) +
                    " given)");
}

RunError anonymous_too_many_positional_error(size_t maximum, size_t given) {
  return type_error("function takes at most " + std::to_string(maximum) + " positional arguments (" +
                    std::to_string(given) + " given)");
}

RunError unexpected_keyword_error(std::string_view name, std::string_view keyword) {
  return type_error(std::string(name) + "() got an unexpected keyword argument '" + std::string(keyword) + "'");
}

// The keyword text goes inside a single pair of quotes, so several names have to arrive already
// joined.
RunError positional_only_as_keyword_error(std::string_view name, std::string_view keyword) {
  return type_error(std::string(name) + "() got some positional-only arguments passed as keyword arguments: '" +
                    std::string(keyword) + "'");
}

RunError duplicate_keyword_error(std::string_view name, std::string_view param) {
  return type_error(std::string(name) + "() got multiple values for keyword argument '" + std::string(param) + "'");
}

// Differs from duplicate_keyword_error only in saying "argument" instead of "keyword argument", so
// the caller's choice decides the wording.
RunError duplicate_argument_error(std::string_view name, std::string_view param) {
  return type_error(std::string(name) + "() got multiple values for argument '" + std::string(param) + "'");
}

// The callable is inserted as it is, without the "()" that the named errors above add, so any
// parentheses must come with it.
RunError given_by_name_and_position_error(std::string_view callable, std::string_view param, size_t position) {
  return type_error("argument for " + std::string(callable) + " given by name ('" + std::string(param) +
                    "') and position (" + std::to_string(position) + ")");
}

}  // namespace jeq::interp
