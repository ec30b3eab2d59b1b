// The mode of an open file: an access kind and a binary flag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jeq::interp {

enum class FileAccess : uint8_t { Read, ReadUpdate, Write, WriteUpdate, Append, AppendUpdate };

struct FileMode {
  FileAccess access = FileAccess::Read;
  bool binary = false;

  // Parses an open() mode. Only read, write and append result; every refused
  // mode gets the message Python users expect.
  static Result<FileMode, std::string> parse(std::string_view mode);

  bool is_update() const {
    return access == FileAccess::ReadUpdate || access == FileAccess::WriteUpdate || access == FileAccess::AppendUpdate;
  }
  friend bool operator==(const FileMode&, const FileMode&) = default;
};

// A character written as a character literal: 'a', '\'', '\\', '\t', '\r',
// '\n', '\0', other control characters as '\u{1b}'.
std::string char_literal(char32_t c);

}  // namespace jeq::interp
