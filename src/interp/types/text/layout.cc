/*
 * Builds the padded strings behind center, ljust, rjust and zfill. The templates in the header
 * turn a width into pad counts; the builders here compute the byte size, have it checked and
 * reserved, then append into that buffer. The size must be computed in full first, since a refused
 * size has to fail before anything is built.
 */
#include "interp/types/text/layout.h"

#include "base/result.h"
#include "interp/ops/seq.h"
#include "interp/ops/step.h"
#include "interp/types/text/builder.h"
#include "interp/types/text/text_args.h"

namespace jeq::interp::text {
namespace {

void append_repeated(std::string& out, std::string_view unit, uint64_t count) {
  if (unit.size() == 1) {
    out.append(static_cast<size_t>(count), unit[0]);
    return;
  }
  for (uint64_t i = 0; i < count; ++i) out.append(unit);
}

}  // namespace

Result<std::string, RunError> reserved_text(Heap& heap, uint64_t n, SizeCheck check) {
  if (check == SizeCheck::Charge) {
    auto built = LimitedStringBuilder::with_capacity(heap, n);
    if (!built.ok()) return err(built.error().into_run_error());
    return built->take_text();
  }
  JEQ_TRY(check_allocation_estimate(heap, n));
  std::string out;
  out.reserve(static_cast<size_t>(n));
  return out;
}

Result<std::string, RunError> padded(Heap& heap, std::string_view text, uint64_t left, std::string_view fill,
                                     uint64_t right, SizeCheck check) {
  // Saturating arithmetic keeps an oversized request at the maximum instead of wrapping to a small
  // size that would pass the check. Sizes are bytes: a 3-byte text with 4 copies of a 2-byte fill
  // needs 11.
  auto out = reserved_text(heap, saturating_add(text.size(), saturating_mul(left + right, fill.size())), check);
  JEQ_TRY(out);
  append_repeated(*out, fill, left);
  out->append(text);
  append_repeated(*out, fill, right);
  return out;
}

Result<std::string, RunError> zero_padded(Heap& heap, std::string_view text, uint64_t pad, SizeCheck check) {
  auto out = reserved_text(heap, saturating_add(text.size(), pad), check);
  JEQ_TRY(out);
  // "-5" with a pad of 3 gives sign 1 and "-0005"; an empty text has no sign.
  const size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  out->append(text.substr(0, sign));
  out->append(static_cast<size_t>(pad), '0');
  out->append(text.substr(sign));
  return out;
}

}  // namespace jeq::interp::text
