/*
 * Reads an encoded plan back into a CommitPlan and refuses whatever does not fit the layout that
 * encode writes. read_durable_plan loads the file under a size limit and hands the bytes to
 * PlanReader::decode. There decode_body verifies the checksum before it interprets a field, then
 * walks the body with one Cursor that the read helpers share and advance, so they must be called
 * in the order in which encode wrote the fields. The first error ends the decoding.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/result.h"
#include "commit/plan.h"
#include "host/io_error.h"
#include "host/pin.h"

namespace jeq::commit {

using vfs::NodeKind;
using vfs::NodeObservation;
using E = PlanDecodeError;

namespace {

class Cursor {
 public:
  explicit Cursor(ByteView body) : body_(body) {}
  size_t pos() const { return pos_; }
  bool at_end() const { return pos_ == body_.size(); }
  // The position is not checked here: p must not exceed the body size, or the subtraction in take
  // wraps.
  void seek(size_t p) { pos_ = p; }

  Result<ByteView, E> take(uint64_t n) {
    // Comparing with the remainder avoids the sum pos_ + n, which could wrap for a large n.
    if (n > body_.size() - pos_) return err(E::Truncated);
    ByteView v = body_.subspan(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return v;
  }
  template <class U>
  Result<U, E> le() {
    auto v = take(sizeof(U));
    JEQ_TRY(v);
    U x = 0;
    for (size_t i = sizeof(U); i-- > 0;) x = static_cast<U>((x << 8) | (*v)[i]);
    return x;
  }

 private:
  ByteView body_;
  size_t pos_ = 0;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(ByteView b) {
  size_t i = 0;
  while (i < b.size()) {
    uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      n = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (b.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((b[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3f);
    }
    // Lowest code point allowed for each count of continuation bytes. C0 80 decodes to 0 with one
    // such byte, which is below 0x80, so it is refused as overlong.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

Result<NodeKind, E> kind_of(uint8_t b) {
  if (b < 1 || b > 3) return err(E::UnknownTag);
  return static_cast<NodeKind>(b - 1);
}

Result<vfs::FileStamp, E> read_stamp(Cursor& c) {
  vfs::FileStamp s;
  JEQ_TRY_ASSIGN(auto k, c.le<uint8_t>());
  JEQ_TRY_ASSIGN(auto kind, kind_of(k));
  s.kind = kind;
  JEQ_TRY_ASSIGN(auto size, c.le<uint64_t>());
  s.size = size;
  JEQ_TRY_ASSIGN(auto mode, c.le<uint32_t>());
  s.mode = mode;
  JEQ_TRY_ASSIGN(auto mtime, c.le<unsigned __int128>());
  s.mtime_ns = static_cast<__int128>(mtime);
  JEQ_TRY_ASSIGN(auto has_ctime, c.le<uint8_t>());
  if (has_ctime > 1) return err(E::UnknownTag);
  if (has_ctime == 1) {
    JEQ_TRY_ASSIGN(auto ctime, c.le<unsigned __int128>());
    s.ctime_ns = static_cast<__int128>(ctime);
  }
  JEQ_TRY_ASSIGN(auto high, c.le<uint64_t>());
  JEQ_TRY_ASSIGN(auto low, c.le<uint64_t>());
  s.file_id = {high, low};
  return s;
}

Result<NodeObservation, E> read_node(Cursor& c) {
  NodeObservation n;
  JEQ_TRY_ASSIGN(auto k, c.le<uint8_t>());
  JEQ_TRY_ASSIGN(auto kind, kind_of(k));
  n.kind = kind;
  JEQ_TRY_ASSIGN(auto size, c.le<uint64_t>());
  n.size = size;
  JEQ_TRY_ASSIGN(auto mode, c.le<uint32_t>());
  n.mode = mode;
  JEQ_TRY_ASSIGN(auto tag, c.le<uint8_t>());
  switch (tag) {
    case 0:
      // Only a directory may lack content, and then its size must be 0, as build sets it.
      if (n.kind != NodeKind::Directory || n.size != 0) return err(E::InvalidNodeState);
      n.content = vfs::NoContent{};
      break;
    case 1: {
      JEQ_TRY_ASSIGN(auto d, c.take(32));
      if (n.kind == NodeKind::Directory) return err(E::InvalidNodeState);
      vfs::ContentDigest digest;
      std::memcpy(digest.data(), d.data(), 32);
      n.content = digest;
      break;
    }
    case 2: {
      JEQ_TRY_ASSIGN(auto s, read_stamp(c));
      // The stamp repeats the kind, size and mode of the node's own fields, and the two copies
      // must agree.
      if (s.kind != n.kind || s.size != n.size || s.mode != n.mode) return err(E::InvalidNodeState);
      n.content = s;
      break;
    }
    default: return err(E::InvalidNodeState);
  }
  return n;
}

Result<vfs::VPath, E> read_path(Cursor& c, uint64_t max_path_bytes) {
  JEQ_TRY_ASSIGN(auto len, c.le<uint32_t>());
  if (len > max_path_bytes) return err(E::ExceedsBounds);
  JEQ_TRY_ASSIGN(auto bytes, c.take(len));
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!valid_utf8(bytes)) return err(E::PathNotUtf8);
  auto p = vfs::VPath::parse(text);
  // The path must come back unchanged from parsing, so another spelling of the same path is
  // refused instead of normalized.
  if (!p.ok() || p->text() != text) return err(E::InvalidPath);
  return std::move(*p);
}

Result<CommitPlan, E> decode_body(ByteView bytes, uint64_t max_operations, uint64_t max_path_bytes) {
  // Eight bytes of magic and 32 of checksum are the least that the next two comparisons touch.
  if (bytes.size() < 40) return err(E::Truncated);
  ByteView body = bytes.first(bytes.size() - 32);
  vfs::Digest sum = plan_checksum(body);
  if (std::memcmp(sum.data(), bytes.data() + body.size(), 32) != 0) return err(E::ChecksumMismatch);
  if (std::memcmp(bytes.data(), kPlanMagic.data(), 8) != 0) return err(E::UnknownFormat);
  // Magic 8, two digests 64 and checksum 32 make 104, so the fixed copies and the seek to 72 stay
  // within the body.
  if (bytes.size() < 104) return err(E::Truncated);
  CommitPlan plan;
  std::memcpy(plan.transaction.data(), bytes.data() + 8, 32);
  std::memcpy(plan.base_snapshot.data(), bytes.data() + 40, 32);
  Cursor c(body);
  c.seek(72);
  JEQ_TRY_ASSIGN(auto ops, c.le<uint32_t>());
  if (ops > max_operations) return err(E::ExceedsBounds);
  // The count comes from the file, so the reservation is also bounded by the body. An operation
  // takes at least 19 bytes (kind 1, length 4, node 14), so dividing by 18 does not fall short: a
  // 180-byte body reserves at most 10.
  plan.operations.reserve(std::min<size_t>(ops, body.size() / 18));
  for (uint32_t i = 0; i < ops; ++i) {
    JEQ_TRY_ASSIGN(auto code, c.le<uint8_t>());
    JEQ_TRY_ASSIGN(auto path, read_path(c, max_path_bytes));
    if (code < 1 || code > 5) return err(E::UnknownTag);
    JEQ_TRY_ASSIGN(auto node, read_node(c));
    PlanOperation op;
    op.kind = static_cast<PlanOperationKind>(code - 1);
    op.path = std::move(path);
    op.node = std::move(node);
    // encode omits the parameter for directory creation; it stays 0, as build set it.
    if (op.kind != PlanOperationKind::CreateDirectory) {
      JEQ_TRY_ASSIGN(auto param, c.le<uint32_t>());
      op.parameter = param;
    }
    plan.operations.push_back(std::move(op));
  }
  JEQ_TRY_ASSIGN(auto states, c.le<uint32_t>());
  if (states > max_operations) return err(E::ExceedsBounds);
  // A state takes at least 5 bytes, a path length and a presence byte.
  plan.expected_states.reserve(std::min<size_t>(states, body.size() / 5));
  for (uint32_t i = 0; i < states; ++i) {
    JEQ_TRY_ASSIGN(auto path, read_path(c, max_path_bytes));
    JEQ_TRY_ASSIGN(auto presence, c.le<uint8_t>());
    if (presence > 1) return err(E::UnknownTag);
    ExpectedState s;
    s.path = std::move(path);
    if (presence == 1) {
      JEQ_TRY_ASSIGN(auto node, read_node(c));
      s.state = std::move(node);
    }
    plan.expected_states.push_back(std::move(s));
  }
  if (!c.at_end()) return err(E::TrailingBytes);
  return plan;
}

}  // namespace

Result<CommitPlan, CommitError> PlanReader::decode(ByteView bytes, uint64_t max_operations, uint64_t max_path_bytes) {
  auto r = decode_body(bytes, max_operations, max_path_bytes);
  JEQ_TRY(r);
  return std::move(*r);
}

Result<CommitPlan, CommitError> read_durable_plan(int transaction_dir, uint64_t max_plan_bytes, uint64_t max_operations,
                                                  uint64_t max_path_bytes) {
  auto fd = host::pin_internal_file(transaction_dir, "plan", host::OpenOptions::read_only());
  if (!fd.ok()) return err(IoStep{"read durable commit plan", fd.error()});
  // One byte past the limit is enough to tell that a file is too long. At the largest limit the
  // addition would wrap to 0, so it is left out.
  uint64_t cap = max_plan_bytes == std::numeric_limits<uint64_t>::max() ? max_plan_bytes : max_plan_bytes + 1;
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return err(IoStep{"read durable commit plan", host::last_error()});
  Bytes bytes;
  // The file size only guides the reservation; the loop below goes by what read returns.
  bytes.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size) + 1, cap)));
  uint8_t chunk[65536];
  while (bytes.size() < cap) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, cap - bytes.size()));
    ssize_t n = ::read(fd->get(), chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(IoStep{"read durable commit plan", host::last_error()});
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  // The reported size is what was read, not the file's length: with a limit of 100, a file of 5000
  // bytes is reported as 101.
  if (bytes.size() > max_plan_bytes) return err(PlanTooLarge{bytes.size(), max_plan_bytes});
  return PlanReader::decode(bytes, max_operations, max_path_bytes);
}

}  // namespace jeq::commit
