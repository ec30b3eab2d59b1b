/*
 * Turns an artifact error into one line of text; the stream operator goes through message(), so
 * both give the same words.
 */
#include "store/artifact/artifact_error.h"

#include <string>

namespace jeq::store {

std::string ArtifactError::message() const {
  std::string out;
  // The kind decides what actual means: a length, a requested byte count or a byte offset. A
  // 70-byte stdout under a limit of 64 gives "pending artifact stdout is 70; maximum is 64". A
  // kind outside the enum leaves the text empty.
  switch (kind) {
    case ArtifactErrorKind::LimitExceeded:
      out = "pending artifact ";
      out += name;
      out += " is " + std::to_string(actual) + "; maximum is " + std::to_string(maximum);
      break;
    case ArtifactErrorKind::AllocationFailed:
      out = "cannot allocate " + std::to_string(actual) + " bytes for pending artifact ";
      out += name;
      out += ": ";
      out += text;
      break;
    case ArtifactErrorKind::Corrupt:
      out = "pending artifact is corrupt at byte " + std::to_string(actual) + ": ";
      out += text;
      break;
    case ArtifactErrorKind::ValueCodec:
      out = "cannot ";
      out += name;
      out += " pending result value: ";
      out += text;
      break;
    case ArtifactErrorKind::Unsupported:
      out = "pending artifact contains an unsupported value: ";
      out += text;
      break;
    case ArtifactErrorKind::BindingMismatch:
      out = "pending artifact diff or dependencies do not match its transaction binding";
      break;
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const ArtifactError& e) { return os << e.message(); }

}  // namespace jeq::store
