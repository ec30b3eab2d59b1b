// The failure of decoding one protobuf message: what went wrong, and the
// fields it happened in, innermost first, added as the failure travels out
// through the messages that hold it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jeq::engine {

class DecodeError {
 public:
  DecodeError() = default;
  explicit DecodeError(std::string description) : description_(std::move(description)) {}

  // Adds the field of an enclosing message; names are static texts.
  void push(std::string_view message, std::string_view field) { stack_.emplace_back(message, field); }

  const std::string& description() const { return description_; }
  const std::vector<std::pair<std::string_view, std::string_view>>& stack() const { return stack_; }

  // "failed to decode Protobuf message: Print.text: ChildEvent.kind: {description}".
  std::string display() const;

 private:
  std::string description_;
  std::vector<std::pair<std::string_view, std::string_view>> stack_;
};

}  // namespace jeq::engine
