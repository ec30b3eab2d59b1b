// Conversion of Python arguments into owned native values, with the GIL
// held and before any native work. Each failure raises the conversion's own
// exception (TypeError, OverflowError, UnicodeEncodeError) with the note
// "while processing '<param>'" and returns false; nothing is left half done.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "store/store_error.h"

namespace jeq::binding {

// A str (subclasses too), as UTF-8.
bool arg_str(PyObject* obj, const char* param, std::string& out);
// None, or a str.
bool arg_opt_str(PyObject* obj, const char* param, std::optional<std::string>& out);
// An int or an object with __index__, from 0 to 2^64 - 1.
bool arg_u64(PyObject* obj, const char* param, uint64_t& out);
// What the file-system path protocol accepts: str (in the file-system
// encoding), bytes, or an object with __fspath__; an embedded NUL is a
// ValueError, as the protocol's own callers raise.
bool arg_path(PyObject* obj, const char* param, std::string& out);
// A transaction id: a str of 64 hexadecimal bytes of either case.
bool arg_transaction(PyObject* obj, const char* param, store::TransactionId& out);

// Raises "argument '<param>' must be <expected>, not <type>" as TypeError.
bool raise_type_error(PyObject* obj, const char* param, const char* expected);

// The text form of a failed id parse, or none when `text` is a valid id.
std::optional<std::string> parse_hex_digest(std::string_view text, store::TransactionId& out);

}  // namespace jeq::binding
