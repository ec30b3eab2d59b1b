/*
 * Renders native digests, optional strings and transaction states as text for Python.
 */
#include "binding/values.h"

namespace jeq::binding {

namespace {

// Indexed by the state's numeric value, so the order must follow the enumerators; a missing entry
// would become an empty name.
constexpr std::string_view kStateTexts[store::kStateCount] = {
    "created",  "running",  "virtual_complete",  "denied",       "auto_approved", "pending_approval",
    "rejected", "approved", "reserved",          "revalidating", "committing",    "committed",
    "stale",    "expired",  "recovery_required", "failed",
};

}  // namespace

PyObject* py_hex(const vfs::Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[64];
  for (size_t i = 0; i < 32; ++i) {
    // High nibble first: byte 0xa5 gives 'a', then '5'.
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  // The length is explicit because the buffer has no terminator.
  return PyUnicode_FromStringAndSize(text, 64);
}

PyObject* py_opt_str(const std::optional<std::string>& text) {
  if (!text) Py_RETURN_NONE;
  return py_str(*text);
}

std::string_view state_text(store::TransactionState state) {
  const auto i = static_cast<size_t>(state);
  // A value outside the table reads as "failed" rather than indexing past its end.
  return i < std::size(kStateTexts) ? kStateTexts[i] : "failed";
}

}  // namespace jeq::binding
