/*
 * Covers how errors are built, carried and copied: the text of decode messages, the data attached
 * to an exception, the RunError kinds and the chains of stack frames. Moving an exception into a
 * RunError must hand over its data, while clone must produce data of its own.
 */
#include "interp/value/run_error.h"

#include <gtest/gtest.h>

#include <string>

namespace jeq::interp {
namespace {

TEST(RunError, UnicodeDecodeMessages) {
  EXPECT_EQ(unicode_decode_error_message("utf-8", 0xff, 0, 1, "invalid start byte"),
            "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte");
  EXPECT_EQ(unicode_decode_error_message("utf-8", 0x0a, 7, 8, "r"),
            "'utf-8' codec can't decode byte 0x0a in position 7: r");
  // The end is exclusive, so 2 and 5 print as 2-4. A span of one byte names that byte in two hex
  // digits; a longer one gives the range and no byte value.
  EXPECT_EQ(unicode_decode_error_message("utf-8", 0xe2, 2, 5, "invalid continuation byte"),
            "'utf-8' codec can't decode bytes in position 2-4: invalid continuation byte");
}

TEST(RunError, UnicodeDataKeptUpTo65536Bytes) {
  const std::string fits(65536, 'a');
  const std::string too_big(65537, 'a');
  auto d = ExceptionData::decode_error("utf-8", fits, 3, 4, "bad");
  ASSERT_NE(d.as_unicode(), nullptr);
  const auto& u = *d.as_unicode();
  EXPECT_EQ(u.encoding, "utf-8");
  // Decoding fails on bytes and encoding on text, so the object holds a byte vector here and a
  // std::string below.
  EXPECT_EQ(std::get<std::vector<uint8_t>>(u.object).size(), 65536u);
  EXPECT_EQ(u.start, 3u);
  EXPECT_EQ(u.end, 4u);
  EXPECT_EQ(u.reason, "bad");
  // One byte over the limit drops the whole record; the object is not cut short.
  EXPECT_TRUE(ExceptionData::decode_error("utf-8", too_big, 0, 1, "bad").is_none());

  auto e = ExceptionData::encode_error("ascii", fits, 0, 1, "ordinal not in range(128)");
  ASSERT_NE(e.as_unicode(), nullptr);
  EXPECT_EQ(std::get<std::string>(e.as_unicode()->object), fits);
  EXPECT_TRUE(ExceptionData::encode_error("ascii", too_big, 0, 1, "x").is_none());
}

TEST(RunError, FromExceptionKeepsKindMessageAndData) {
  TeskException ex;
  ex.exc_type = ExcType::MemoryError;
  ex.message = "out of output";
  ex.data = ExceptionData::json(JsonErrorData{"Expecting value", std::string("[1,"), 3, 1, 4});
  ex.traceback.push_back(StackFrame{"main.py", {1, 1}, {1, 2}, std::nullopt, nullptr, false, false});
  const JsonErrorData* before = ex.data.as_json();

  RunError err = RunError::from_exception(std::move(ex));
  ASSERT_EQ(err.kind(), RunErrorKind::Exc);
  EXPECT_TRUE(err.is_catchable());
  const ExceptionRaise& r = err.raise();
  EXPECT_EQ(r.exc.exc_type, ExcType::MemoryError);
  EXPECT_EQ(r.exc.arg, "out of output");
  EXPECT_EQ(r.exc.data.as_json(), before);  // moved, not copied
  EXPECT_EQ(r.exc.data.as_json()->doc, "[1,");
  // The traceback entry given above does not become a raw frame, so frame starts null.
  EXPECT_EQ(r.frame, nullptr);
  EXPECT_FALSE(r.hide_caret);
}

TEST(RunError, KindsAndAccessors) {
  RunError internal = RunError::internal("DictMerge: expected dict ref");
  EXPECT_EQ(internal.kind(), RunErrorKind::Internal);
  EXPECT_FALSE(internal.is_catchable());
  EXPECT_EQ(internal.internal_text(), "DictMerge: expected dict ref");
  ExceptionRaise raise;
  raise.exc.exc_type = ExcType::TimeoutError;
  RunError timeout = RunError::uncatchable(std::move(raise));
  EXPECT_FALSE(timeout.is_catchable());
  // An uncatchable error still carries its exception, readable through raise().
  EXPECT_EQ(timeout.raise().exc.exc_type, ExcType::TimeoutError);
}

TEST(RunError, DataCloneIsDeep) {
  auto d = ExceptionData::decode_error("utf-8", "\xff", 0, 1, "invalid start byte");
  auto c = d.clone();
  ASSERT_NE(c.as_unicode(), nullptr);
  // Distinct addresses show that the clone does not share the original's record.
  EXPECT_NE(c.as_unicode(), d.as_unicode());
  EXPECT_EQ(c.as_unicode()->reason, "invalid start byte");
  EXPECT_TRUE(ExceptionData().clone().is_none());
}

TEST(RawStackFrame, LongChainsCopyAndReleaseWithoutRecursion) {
  std::unique_ptr<RawStackFrame> chain;
  for (uint32_t i = 0; i < 1000000; ++i) {
    // Each new frame takes the former chain as its parent, so the head holds the last i, 999999,
    // and its parent 999998.
    chain = std::make_unique<RawStackFrame>(CodeRange{10000, i, i + 1}, std::optional<StringId>(1001), std::move(chain),
                                            false);
  }
  EXPECT_EQ(chain->depth(), 1000000u);
  auto copy = chain->clone();
  EXPECT_EQ(copy->depth(), 1000000u);
  EXPECT_EQ(copy->position, chain->position);
  EXPECT_EQ(copy->parent->position.start_byte, 999998u);
  // A destructor that called itself once per parent would need a million nested calls here and
  // could exhaust the stack.
  chain.reset();
  copy.reset();
}

TEST(CodeRange, Debug) {
  EXPECT_EQ(code_range_debug(CodeRange{10000, 3, 9}),
            "CodeRange{filename: StringId(10000), start_byte: 3, end_byte: 9}");
}

}  // namespace
}  // namespace jeq::interp
