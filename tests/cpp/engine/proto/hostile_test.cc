// The host reads frames that a process running untrusted code wrote, and
// the worker reads the host's requests: both decoders are attack surface.
// Starting from valid messages of every kind, fixed seeds apply bit flips,
// truncations, duplicated and reordered fields, lengths and varints set to
// extremes and nesting past the budget. Every input must give a decoded
// message or a typed error, and no single allocation may exceed the cap.
#include <gtest/gtest.h>

#include "engine/proto/frame.h"
#include "engine/proto/request.h"
#include "proto_fixture.h"
#include "support/count_allocations.h"

namespace jeq::engine::testing {
namespace {

using jeq::testing::allocation_counts;
using jeq::testing::reset_allocation_counts;

constexpr uint32_t kCap = 1u << 20;
constexpr FrameCaps kCaps{kCap, kCap, kCap, kCap, kCap};

Bytes body_of(Result<Bytes, FrameError> frame) {
  if (!frame.ok()) {
    ADD_FAILURE() << frame.error().text();
    return {};
  }
  return Bytes(frame->begin() + 4, frame->end());
}

std::vector<Bytes> event_corpus(ValueGenerator& gen) {
  std::vector<Bytes> out;
  auto add = [&](const ChildEvent& e) { out.push_back(body_of(encode_event_frame(e))); };
  for (uint32_t k = 0; k < interp::kTeskKindCount; ++k) add(complete_event(gen.of_kind(static_cast<TeskKind>(k), 3)));
  add(print_event("out\n"));
  add(ack_event());
  add(fatal_error_event("fatal"));
  add(resolve_futures_event({{1, 2, 70000}}));
  interp::FunctionCallPause call;
  call.name = "jeq_glob";
  call.args.push_back(gen.any());
  call.kwargs.push_back({TeskObject::string("pattern"), gen.any()});
  call.host_id = interp::BoundaryId{4};
  add(function_call_event(std::move(call)));
  interp::NameLookupPause lookup;
  lookup.name = "n";
  lookup.attribute = interp::AttributeTarget{"T", {1}, true};
  add(name_lookup_event(std::move(lookup)));
  for (uint8_t code = 0; code < interp::kOsFunctionCount; ++code) {
    const auto f = static_cast<interp::OsFunction>(code);
    interp::OsFunctionCall::Args args = interp::OsPathArgs{"p"};
    switch (f) {
      case interp::OsFunction::PathWriteText:
      case interp::OsFunction::PathAppendText: args = interp::OsTextWrite{"p", "d"}; break;
      case interp::OsFunction::PathWriteBytes:
      case interp::OsFunction::PathAppendBytes: args = interp::OsBytesWrite{"p", "\x01"}; break;
      case interp::OsFunction::Open: args = interp::OsOpenArgs{"p", {}}; break;
      case interp::OsFunction::PathMkdir: args = interp::OsMkdirArgs{"p", true, true}; break;
      case interp::OsFunction::PathRename: args = interp::OsRenameArgs{"a", "b"}; break;
      case interp::OsFunction::OsGetenv: args = interp::OsGetenvArgs{"K", gen.any()}; break;
      case interp::OsFunction::OsEnviron:
      case interp::OsFunction::DateToday: args = interp::OsNoArgs{}; break;
      case interp::OsFunction::DateTimeNow: {
        interp::OsZoneArgs z;
        z.zone = interp::OsZoneArgs::Zone{60, std::string("Z")};
        args = std::move(z);
        break;
      }
      default: break;
    }
    add(os_call_event({interp::OsFunctionCall::make(f, std::move(args)), code}));
  }
  interp::TeskException x;
  x.exc_type = interp::ExcType::JsonDecodeError;
  x.message = "m";
  x.data = interp::ExceptionData::json({"m", std::string("{"), 1, 1, 2});
  interp::StackFrame frame;
  frame.filename = "<jeq>";
  frame.start = {1, 1};
  frame.end = {1, 2};
  frame.preview_line = std::make_shared<const std::string>("{}");
  x.traceback.push_back(frame);
  add(error_event(std::move(x)));
  // Nesting past the budget.
  TeskObject deep = TeskObject::none();
  for (uint32_t i = 0; i < kRecursionBudget / 2 + 10; ++i) {
    std::vector<TeskObject> items;
    items.push_back(std::move(deep));
    deep = TeskObject::list(std::move(items));
  }
  add(complete_event(std::move(deep)));
  return out;
}

std::vector<Bytes> request_corpus(ValueGenerator& gen) {
  std::vector<Bytes> out;
  auto add = [&](const WorkerRequest& r) { out.push_back(body_of(encode_request_frame(r))); };
  add(configure_request(EngineConfig::make("/workspace")));
  add(execute_request("print(1)\n"));
  add(name_lookup_reply_request());
  add(reset_request());
  for (int i = 0; i < 8; ++i) add(call_reply_request(i, FinishedCall(FinishedCall::Value{gen.any()})));
  interp::TeskException x;
  x.exc_type = interp::ExcType::OSError;
  x.message = "no";
  add(call_reply_request(9, FinishedCall(FinishedCall::Raise{std::move(x)})));
  WorkerRequest never;
  never.kind = TextListRequest{{"a", "b"}};
  never.field20 = "z";
  add(never);
  never.kind = PayloadRequest{"p"};
  add(never);
  never.kind = ErrorEvent{RaisedException{"KeyError", "k", {}, std::nullopt}};
  add(never);
  return out;
}

// The spans of the top-level fields, when the body parses as a message.
std::vector<std::pair<size_t, size_t>> top_fields(const Bytes& body) {
  std::vector<std::pair<size_t, size_t>> spans;
  WireReader r(body);
  WireKey k;
  while (r.more(body.size())) {
    const size_t start = r.pos();
    if (!r.key(k) || !r.skip(k, kRecursionBudget)) return {};
    spans.emplace_back(start, r.pos());
  }
  return spans;
}

class Mutator {
 public:
  explicit Mutator(uint64_t seed) : gen_(seed) {}

  Bytes mutate(const Bytes& in) {
    Bytes b = in;
    switch (gen_.below(6)) {
      case 0: {  // bit flips
        if (b.empty()) break;
        for (uint64_t n = 1 + gen_.below(4); n > 0; --n) b[gen_.below(b.size())] ^= uint8_t(1u << gen_.below(8));
        break;
      }
      case 1:  // truncation
        b.resize(b.empty() ? 0 : gen_.below(b.size()));
        break;
      case 2: {  // a duplicated field
        auto spans = top_fields(b);
        if (spans.empty()) break;
        const auto [s, e] = spans[gen_.below(spans.size())];
        const Bytes field(b.begin() + s, b.begin() + e);
        b.insert(b.begin() + (gen_.below(2) ? s : e), field.begin(), field.end());
        break;
      }
      case 3: {  // two fields swapped
        auto spans = top_fields(b);
        if (spans.size() < 2) break;
        const size_t i = gen_.below(spans.size() - 1);
        const auto [s1, e1] = spans[i];
        const auto [s2, e2] = spans[i + 1];
        Bytes out(b.begin(), b.begin() + s1);
        out.insert(out.end(), b.begin() + s2, b.begin() + e2);
        out.insert(out.end(), b.begin() + s1, b.begin() + e1);
        out.insert(out.end(), b.begin() + e2, b.end());
        b = std::move(out);
        break;
      }
      case 4: {  // a varint (a length, a key or a number) set to an extreme
        if (b.empty()) break;
        static const uint64_t kExtremes[] = {0, 1, 127, 128, UINT32_MAX, uint64_t{1} << 32, INT64_MAX, UINT64_MAX};
        size_t at = gen_.below(b.size());
        size_t end = at;
        while (end < b.size() && (b[end] & 0x80)) ++end;
        end = std::min(end + 1, b.size());
        Bytes v;
        put_varint(v, kExtremes[gen_.below(8)]);
        b.erase(b.begin() + at, b.begin() + end);
        b.insert(b.begin() + at, v.begin(), v.end());
        break;
      }
      default: {  // the body wrapped in nested messages or groups around the budget
        // Built in one pass from the innermost wrapping out: each message's
        // head holds the length of all it wraps.
        const uint64_t levels = kRecursionBudget - 60 + gen_.below(80);
        std::vector<Bytes> heads;
        Bytes tails;
        size_t size = b.size();
        for (uint64_t i = 0; i < levels; ++i) {
          Bytes head;
          if (gen_.below(2)) {
            put_varint(head, (uint64_t{1 + gen_.below(30)} << 3) | 2);
            put_varint(head, size);
          } else {
            head = {0x9B, 0x06};
            tails.insert(tails.end(), {0x9C, 0x06});
            size += 2;
          }
          size += head.size();
          heads.push_back(std::move(head));
        }
        Bytes out;
        out.reserve(size);
        for (auto h = heads.rbegin(); h != heads.rend(); ++h) out.insert(out.end(), h->begin(), h->end());
        out.insert(out.end(), b.begin(), b.end());
        out.insert(out.end(), tails.begin(), tails.end());
        b = std::move(out);
        break;
      }
    }
    return b;
  }

  ValueGenerator& gen() { return gen_; }

 private:
  ValueGenerator gen_;
};

struct Tally {
  size_t decoded = 0;
  size_t refused = 0;
  size_t largest = 0;
};

template <class Decode>
Tally attack(const std::vector<Bytes>& corpus, uint64_t seed, size_t inputs, Decode&& decode) {
  Mutator m(seed);
  Tally t;
  for (size_t i = 0; i < inputs; ++i) {
    Bytes input = m.mutate(corpus[i % corpus.size()]);
    if (m.gen().below(4) == 0) input = m.mutate(input);
    reset_allocation_counts();
    const bool ok = decode(input);
    const size_t largest = allocation_counts().largest;
    t.largest = std::max(t.largest, largest);
    EXPECT_LE(largest, kCap) << spaced_hex(input);
    (ok ? t.decoded : t.refused)++;
  }
  return t;
}

TEST(HostileBytes, EventFrames) {
  ValueGenerator gen(2024);
  const std::vector<Bytes> corpus = event_corpus(gen);
  const Tally t = attack(corpus, 1, 50000, [](const Bytes& body) {
    const ReaderItem item = decode_frame_body(body, kCaps);
    if (const auto* f = std::get_if<ReaderItem::Failed>(&item.item)) {
      EXPECT_FALSE(f->text.empty());
    }
    return std::holds_alternative<ReaderItem::Event>(item.item);
  });
  // Both outcomes occur: the mutations neither all pass nor all fail.
  EXPECT_GT(t.decoded, 1000u);
  EXPECT_GT(t.refused, 1000u);
}

TEST(HostileBytes, ValueBodies) {
  ValueGenerator gen(77);
  std::vector<Bytes> corpus;
  for (int round = 0; round < 3; ++round) {
    for (uint32_t k = 0; k < interp::kTeskKindCount; ++k)
      corpus.push_back(encoded(gen.of_kind(static_cast<TeskKind>(k), 3)));
  }
  const Tally t = attack(corpus, 2, 25000, [](const Bytes& body) {
    reset_decode_budget();
    return decode_value(body).ok();
  });
  EXPECT_GT(t.decoded, 1000u);
  EXPECT_GT(t.refused, 1000u);
}

TEST(HostileBytes, WorkerRequests) {
  ValueGenerator gen(99);
  const std::vector<Bytes> corpus = request_corpus(gen);
  const Tally t = attack(corpus, 3, 25000, [](const Bytes& body) {
    auto q = accept_worker_request(body);
    if (!q.ok()) {
      EXPECT_FALSE(q.error().empty());
      return false;
    }
    // The worker turns a reply into the interpreter's answer, checking its exception.
    if (q->as<CallReply>() != nullptr) {
      auto answer = call_reply_to_result(std::get<CallReply>(std::move(*q->kind)));
      if (!answer.ok()) {
        EXPECT_FALSE(answer.error().empty());
      }
    }
    return true;
  });
  EXPECT_GT(t.decoded, 1000u);
  EXPECT_GT(t.refused, 1000u);
}

// An oversized request is refused from its computed length alone.
TEST(FrameCap, OversizedRequestAllocatesNothing) {
  ASSERT_TRUE(encode_request_frame(execute_request("")).ok());  // warms this thread's length record
  WorkerRequest r = execute_request(std::string(kFrameMax, 'x'));
  reset_allocation_counts();
  auto frame = encode_request_frame(r);
  const size_t made = allocation_counts().count;
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error().text(),
            "frame of " + std::to_string(encoded_len(r)) + " bytes exceeds maximum of 268435456 bytes");
  EXPECT_GT(encoded_len(r), kFrameMax);
  // The error's own text is made only when it is displayed.
  EXPECT_EQ(made, 0u);
}

// A frame is one buffer of exactly its size once the nested lengths are known.
TEST(FrameCap, OneBufferPerFrame) {
  std::vector<TeskObject> items;
  for (int i = 0; i < 1000; ++i) items.push_back(TeskObject::integer(i));
  const ChildEvent e = complete_event(TeskObject::list(std::move(items)));
  ASSERT_TRUE(encode_event_frame(e).ok());  // warms this thread's length record
  reset_allocation_counts();
  auto frame = encode_event_frame(e);
  EXPECT_EQ(allocation_counts().count, 1u);
  EXPECT_EQ(allocation_counts().largest, frame->size());
}

}  // namespace
}  // namespace jeq::engine::testing
