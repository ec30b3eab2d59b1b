// Streaming normalization: each character is fully decomposed; characters
// gather in a segment that runs from one starter to the next, where they
// are put in canonical order (a stable sort by combining class, linear for
// long runs) and, for NFC and NFKC, composed, then written to the sink.
// Only the current segment is held; output goes to the sink in batches.
#include "unicode/normalize.h"

#include <algorithm>
#include <vector>

#include "unicode/data16.h"
#include "unicode/utf8.h"

namespace jeq::unicode {

namespace {

using detail::info_ccc;
using detail::info_qc;
using detail::norm_info;

// A character of the segment packed in 32 bits (long runs of marks stay
// small): the code point, its combining class, and whether it can compose
// with a character before it (quick check Maybe for NFC).
class Mark {
 public:
  Mark() = default;
  Mark(char32_t cp, uint16_t info)
      : bits_(cp | uint32_t{info_ccc(info)} << 21 | uint32_t{info_qc(info, Form::NFC) == 2} << 29) {}
  char32_t cp() const { return bits_ & 0x1FFFFF; }
  uint8_t ccc() const { return static_cast<uint8_t>(bits_ >> 21); }
  bool combines_back() const { return (bits_ >> 29) & 1; }
  void set_cp(char32_t cp) { bits_ = (bits_ & ~uint32_t{0x1FFFFF}) | cp; }

 private:
  uint32_t bits_ = 0;
};

constexpr size_t kOutBatch = 256;
constexpr size_t kInsertionSortMax = 32;

class Normalizer {
 public:
  Normalizer(Form form, CodePointSink& sink, size_t input_bytes)
      : compat_(form == Form::NFKC || form == Form::NFKD),
        compose_(form == Form::NFC || form == Form::NFKC),
        sink_(sink),
        input_bytes_(input_bytes) {}

  bool feed(char32_t cp) {
    if (cp < 0x80) return add(Mark(cp, 0));
    const uint16_t info = norm_info(cp);
    // Quick check Yes for the decomposition form: the character is its own
    // decomposition.
    if (info_qc(info, compat_ ? Form::NFKD : Form::NFD) == 0) return add(Mark(cp, info));
    char32_t parts[v16::kMaxDecomposition];
    const size_t n = v16::decompose(cp, compat_, parts);
    for (size_t i = 0; i < n; ++i) {
      if (!add(Mark(parts[i], norm_info(parts[i])))) return false;
    }
    return true;
  }

  bool finish() {
    if (segment_.size() > kInsertionSortMax) {
      bool single = false;
      if (!emit_long_segment(single)) return false;
    } else {
      order_and_compose();
    }
    return emit_segment() && flush();
  }

 private:
  bool add(Mark m) {
    if (m.ccc() != 0 || segment_.empty()) {
      // A long run of marks: every further mark takes at least two bytes
      // of input, so half the input bounds the run unless decompositions
      // expand it. Reserving once avoids copying the run at each doubling.
      if (segment_.size() == kLongRun) segment_.reserve(kLongRun + input_bytes_ / 2);
      segment_.push_back(m);
      return true;
    }
    if (segment_.size() > kInsertionSortMax) {
      bool single = false;
      if (!emit_long_segment(single)) return false;
      if (!single) {
        segment_.push_back(m);
        return true;
      }
    } else {
      order_and_compose();
    }
    // A starter right after a lone starter may compose with it (Hangul
    // jamo, some Indic vowel signs); anything left between blocks it.
    if (compose_ && m.combines_back() && segment_.size() == 1 && segment_[0].ccc() == 0) {
      if (const auto composite = v16::compose(segment_[0].cp(), m.cp())) {
        segment_[0].set_cp(*composite);
        return true;
      }
    }
    if (!emit_segment()) return false;
    segment_.push_back(m);
    return true;
  }

  // A short segment: insertion sort by class (stable), then composition.
  void order_and_compose() {
    const size_t n = segment_.size();
    for (size_t i = 1; i < n; ++i) {
      const Mark m = segment_[i];
      size_t j = i;
      while (j > 0 && segment_[j - 1].ccc() > m.ccc()) {
        segment_[j] = segment_[j - 1];
        --j;
      }
      segment_[j] = m;
    }
    if (!compose_ || n < 2 || segment_[0].ccc() != 0) return;
    char32_t starter = segment_[0].cp();
    int last_kept = -1;  // class of the last mark left uncomposed
    size_t kept = 1;
    for (size_t i = 1; i < n; ++i) {
      const Mark m = segment_[i];
      // In canonical order a kept mark blocks a later one exactly when
      // their classes are equal.
      if (last_kept < m.ccc() && m.combines_back()) {
        if (const auto composite = v16::compose(starter, m.cp())) {
          starter = *composite;
          continue;
        }
      }
      segment_[kept++] = m;
      last_kept = m.ccc();
    }
    segment_[0].set_cp(starter);
    segment_.resize(kept);
  }

  // A long segment is neither copied nor sorted: its marks are written one
  // combining class at a time, in input order within a class, a pass per
  // class present, which is the stable order in linear time. Composition
  // consumes, per class, a prefix of that class's marks: once one of them
  // stays, it blocks the rest of its class, and no other class. Sets
  // `single` instead of writing when every mark composed into the starter,
  // which may then still compose with the next starter.
  bool emit_long_segment(bool& single) {
    const size_t n = segment_.size();
    uint64_t present[4] = {};
    for (const Mark& m : segment_) present[m.ccc() >> 6] |= uint64_t{1} << (m.ccc() & 63);
    const auto has = [&](unsigned c) { return ((present[c >> 6] >> (c & 63)) & 1) != 0; };
    size_t consumed[256] = {};
    size_t first = 0;
    if (segment_[0].ccc() == 0) {
      first = 1;
      if (compose_) {
        char32_t starter = segment_[0].cp();
        size_t total = 0;
        for (unsigned c = 1; c < 256; ++c) {
          if (!has(c)) continue;
          for (size_t i = 1; i < n; ++i) {
            const Mark m = segment_[i];
            if (m.ccc() != c) continue;
            const auto composite = m.combines_back() ? v16::compose(starter, m.cp()) : std::nullopt;
            if (!composite) break;
            starter = *composite;
            ++consumed[c];
            ++total;
          }
        }
        segment_[0].set_cp(starter);
        if (total == n - 1) {
          segment_.resize(1);
          single = true;
          return true;
        }
      }
      if (!emit(segment_[0].cp())) return false;
    }
    for (unsigned c = 0; c < 256; ++c) {
      if (!has(c)) continue;
      size_t skip = consumed[c];
      for (size_t i = first; i < n; ++i) {
        if (segment_[i].ccc() != c) continue;
        if (skip > 0) {
          --skip;
        } else if (!emit(segment_[i].cp())) {
          return false;
        }
      }
    }
    segment_.clear();
    return true;
  }

  bool emit(char32_t cp) {
    out_[out_size_++] = cp;
    return out_size_ < kOutBatch || flush();
  }

  bool emit_segment() {
    for (const Mark& m : segment_) {
      if (!emit(m.cp())) return false;
    }
    segment_.clear();
    return true;
  }

  bool flush() {
    if (out_size_ == 0) return true;
    const bool ok = sink_.append(out_, out_size_);
    out_size_ = 0;
    return ok;
  }

  static constexpr size_t kLongRun = 4096;

  const bool compat_;
  const bool compose_;
  CodePointSink& sink_;
  const size_t input_bytes_;
  std::vector<Mark> segment_;
  char32_t out_[kOutBatch];
  size_t out_size_ = 0;
};

// Copies a text known to be in the form, batch by batch.
bool copy_text(std::string_view text, CodePointSink& sink) {
  char32_t out[kOutBatch];
  size_t n = 0;
  size_t pos = 0;
  char32_t cp;
  while (utf8_decode(text, pos, cp)) {
    out[n++] = cp;
    if (n == kOutBatch) {
      if (!sink.append(out, n)) return false;
      n = 0;
    }
  }
  return n == 0 || sink.append(out, n);
}

struct Scan {
  QuickCheck answer;
  bool valid;
};

Scan scan(Form form, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t pos = 0;
  uint8_t last = 0;
  QuickCheck answer = QuickCheck::Yes;
  while (pos < text.size()) {
    if (s[pos] < 0x80) {
      // Runs of ASCII pass eight bytes at a time.
      while (pos + 8 <= text.size()) {
        uint64_t word = 0;
        for (size_t i = 0; i < 8; ++i) word |= uint64_t{s[pos + i]} << (8 * i);
        if (word & 0x8080808080808080ull) break;
        pos += 8;
      }
      while (pos < text.size() && s[pos] < 0x80) ++pos;
      last = 0;
      continue;
    }
    char32_t cp;
    if (!utf8_decode(text, pos, cp)) return Scan{QuickCheck::No, false};
    const uint16_t info = norm_info(cp);
    const uint8_t ccc = info_ccc(info);
    if (ccc != 0 && last > ccc) answer = QuickCheck::No;
    const unsigned qc = info_qc(info, form);
    if (qc == 1) {
      answer = QuickCheck::No;
    } else if (qc == 2 && answer == QuickCheck::Yes) {
      answer = QuickCheck::Maybe;
    }
    last = ccc;
  }
  return Scan{answer, true};
}

Result<void, NormalizeError> run(Form form, std::string_view text, CodePointSink& sink) {
  Normalizer normalizer(form, sink, text.size());
  size_t pos = 0;
  char32_t cp;
  while (pos < text.size()) {
    if (!utf8_decode(text, pos, cp)) return err(NormalizeError::InvalidUtf8);
    if (!normalizer.feed(cp)) return err(NormalizeError::SinkRefused);
  }
  if (!normalizer.finish()) return err(NormalizeError::SinkRefused);
  return {};
}

// Compares the normalized stream with the text itself, refusing at the
// first difference.
class CompareSink final : public CodePointSink {
 public:
  explicit CompareSink(std::string_view text) : text_(text) {}
  bool append(const char32_t* cps, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      char32_t cp;
      if (!utf8_decode(text_, pos_, cp) || cp != cps[i]) {
        differs_ = true;
        return false;
      }
    }
    return true;
  }
  bool differs() const { return differs_ || pos_ != text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool differs_ = false;
};

}  // namespace

bool Utf8Sink::append(const char32_t* cps, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char buf[4];
    const size_t n = utf8_encode(cps[i], buf);
    if (n > max_bytes_ || out_.size() > max_bytes_ - n) return false;
    out_.append(buf, n);
  }
  return true;
}

std::string_view normalize_error_text(NormalizeError error) {
  switch (error) {
    case NormalizeError::SinkRefused: return "normalization output refused by its sink";
    case NormalizeError::InvalidUtf8: return "normalization input is not valid UTF-8";
  }
  return "normalization failed";
}

Result<void, NormalizeError> normalize(Form form, std::string_view text, CodePointSink& sink) {
  // Nothing reaches the sink before the whole input is known to be valid.
  const Scan s = scan(form, text);
  if (!s.valid) return err(NormalizeError::InvalidUtf8);
  if (s.answer == QuickCheck::Yes) {
    if (!copy_text(text, sink)) return err(NormalizeError::SinkRefused);
    return {};
  }
  return run(form, text, sink);
}

QuickCheck quick_check(Form form, std::string_view text) { return scan(form, text).answer; }

Result<bool, NormalizeError> is_normalized(Form form, std::string_view text) {
  const Scan s = scan(form, text);
  if (!s.valid) return err(NormalizeError::InvalidUtf8);
  if (s.answer != QuickCheck::Maybe) return s.answer == QuickCheck::Yes;
  CompareSink compare(text);
  const auto r = run(form, text, compare);
  if (!r.ok() && r.error() != NormalizeError::SinkRefused) return err(r.error());
  return !compare.differs();
}

}  // namespace jeq::unicode
