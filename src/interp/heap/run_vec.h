// The one growth path of a run's element storage: a vector of plain records
// (values, dict and set entries, frames) whose block is charged to the run's
// memory account before it grows and credited when it shrinks or goes.
// Elements are trivially copyable, so growth moves the block with realloc
// (large blocks move without copying) and over-allocates by an eighth, so
// appending in a loop does not copy the items again and again.
//
// The vector remembers the account of its first growth and credits it when
// it is destroyed, so the charge travels with the storage when it moves
// between objects. It never touches the heap: releasing the references the
// elements hold is its owner's work. One run uses it from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/account.h"
#include "interp/value/value.h"

namespace jeq::interp {

// Run storage whose block is no larger than the pool's largest lives in its
// account's block pool (see BlockPool): from its first block to its last,
// a vector of such a capacity takes and gives back its block there, never
// through the allocator, so the pool knows every block of its sizes. Value
// storage is pooled up to this many records.
namespace small_blocks {

inline constexpr size_t kMaxCapacity = BlockPool::kMaxUnits * BlockPool::kUnitBytes / sizeof(Value);

}  // namespace small_blocks

template <class T>
class RunVec {
  static_assert(std::is_trivially_copyable_v<T>, "run storage holds plain records");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  RunVec() = default;
  // Most vectors that go have been moved from: they are passed by without a call.
  ~RunVec() {
    if (data_ != nullptr) release_storage();
  }
  RunVec(RunVec&& o) noexcept : data_(o.data_), size_(o.size_), cap_(o.cap_), account_(o.account_) {
    o.data_ = nullptr;
    o.size_ = o.cap_ = 0;
  }
  RunVec& operator=(RunVec&& o) noexcept {
    if (this != &o) {
      release_storage();
      data_ = o.data_;
      size_ = o.size_;
      cap_ = o.cap_;
      account_ = o.account_;
      o.data_ = nullptr;
      o.size_ = o.cap_ = 0;
    }
    return *this;
  }
  RunVec(const RunVec&) = delete;
  RunVec& operator=(const RunVec&) = delete;

  // A vector holding a copy of `n` records, charged. Its length is known, so
  // its block holds exactly those records: a tuple, or a list built from a
  // display, never pays for slack it does not use.
  static Result<RunVec, MemoryExceeded> copy_of(MemoryAccount& account, const T* first, size_t n) {
    RunVec v;
    if (n == 0) return v;
    JEQ_TRY(v.reserve_first(account, n));
    v.append_unchecked(first, n);
    return v;
  }
  static Result<RunVec, MemoryExceeded> of(MemoryAccount& account, std::initializer_list<T> items) {
    return copy_of(account, items.begin(), items.size());
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return cap_; }
  // What the block is charged (0 without a block).
  uint64_t charged_bytes() const { return block_charge(cap_, sizeof(T)); }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  // Checked access: an index past the end is a broken invariant.
  T& at(size_t i) {
    if (i >= size_) [[unlikely]]
      out_of_range(i);
    return data_[i];
  }
  const T& at(size_t i) const { return const_cast<RunVec*>(this)->at(i); }
  T& front() { return at(0); }
  T& back() { return at(size_ - 1); }
  const T& front() const { return at(0); }
  const T& back() const { return at(size_ - 1); }

  friend bool operator==(const RunVec& a, const RunVec& b) {
    if (a.size_ != b.size_) return false;
    for (size_t i = 0; i < a.size_; ++i) {
      if (!(a.data_[i] == b.data_[i])) return false;
    }
    return true;
  }

  // Growth, charged first; a refused charge leaves the vector as it was.
  Result<void, MemoryExceeded> reserve(MemoryAccount& account, size_t n) {
    if (n <= cap_) return {};
    return regrow(account, n);
  }
  // reserve() for a vector that has no block yet and wants a short one,
  // taken from the pool with no call. Charged as reserve() charges.
  [[gnu::always_inline]] Result<void, MemoryExceeded> reserve_first(MemoryAccount& account, size_t n) {
    if (data_ != nullptr || !pooled(n)) return reserve(account, n);
    adopt(account);
    const uint64_t bytes = block_charge(n, sizeof(T));
    JEQ_TRY(account.charge(bytes));
    void* p = account.pool().take(units_of(n));
    if (p == nullptr) [[unlikely]]
      p = account.pool().spill(n * sizeof(T));
    if (p == nullptr) [[unlikely]] {
      account.credit(bytes);
      return err(MemoryExceeded{account.live() + bytes, account.bound()});
    }
    data_ = static_cast<T*>(p);
    cap_ = n;
    return {};
  }
  // A block of exactly `n` records (1 to small_blocks::kMaxCapacity) for a
  // vector that has none, its length `n`: the caller writes every record
  // before anything reads them, and has charged its charged_bytes() to
  // `account` already. Null, with nothing taken, when no block is to be had.
  [[gnu::always_inline]] T* take_short_block(MemoryAccount& account, size_t n) {
    if (n == 0 || n > small_blocks::kMaxCapacity) [[unlikely]]
      fatal("a short block taken past its sizes");
    T* block = short_block(account, n);
    if (block != nullptr) [[likely]]
      adopt_block(account, block, n);
    return block;
  }
  // A block of exactly `n` records (1 to small_blocks::kMaxCapacity), for a
  // vector of `account` to adopt (adopt_block) once its records are
  // written; null when no block is to be had.
  [[gnu::always_inline]] static T* short_block(MemoryAccount& account, size_t n) {
    return static_cast<T*>(new_block(account, n));
  }
  // Takes over `block`, holding `n` records written, for a vector that has
  // none; the caller has charged its charged_bytes() to `account` already.
  [[gnu::always_inline]] void adopt_block(MemoryAccount& account, T* block, size_t n) {
    if (data_ != nullptr) [[unlikely]]
      fatal("a block adopted by a vector that has one");
    adopt(account);
    data_ = block;
    size_ = cap_ = n;
  }
  // The capacity a growth to `needed` records takes. Appending one by one
  // costs amortised constant time with an eighth of slack, as the host's
  // own lists do.
  static size_t grown_capacity(size_t needed) {
    if (needed > kMaxElements) return needed;
    const size_t grown = needed + (needed >> 3) + (needed < 9 ? 3 : 6);
    return grown > kMaxElements ? needed : grown;
  }
  // The same with slack, for a vector that grows by many such steps (the
  // machine's stack under deep recursion): amortised constant time each.
  Result<void, MemoryExceeded> reserve_growing(MemoryAccount& account, size_t n) {
    if (n <= cap_) return {};
    return regrow(account, grown_capacity(n));
  }
  Result<void, MemoryExceeded> push_back(MemoryAccount& account, T v) {
    if (size_ == cap_) [[unlikely]] {
      JEQ_TRY(regrow(account, grown_capacity(size_ + 1)));
    }
    store(size_++, v);
    return {};
  }
  Result<void, MemoryExceeded> append(MemoryAccount& account, const T* first, size_t n) {
    if (n == 0) return {};
    if (n > cap_ - size_) {
      if (n > kMaxElements - size_) return err(too_large(account));
      JEQ_TRY(regrow(account, grown_capacity(size_ + n)));
    }
    std::memmove(data_ + size_, first, n * sizeof(T));
    size_ += n;
    return {};
  }
  // Inserts before position `pos` (at most size()).
  Result<void, MemoryExceeded> insert(MemoryAccount& account, size_t pos, T v) {
    if (pos > size_) [[unlikely]]
      out_of_range(pos);
    if (size_ == cap_) {
      JEQ_TRY(regrow(account, grown_capacity(size_ + 1)));
    }
    std::memmove(data_ + pos + 1, data_ + pos, (size_ - pos) * sizeof(T));
    data_[pos] = v;
    ++size_;
    return {};
  }
  // Grows to `n` records filled with `fill`, or cuts to `n`.
  Result<void, MemoryExceeded> resize(MemoryAccount& account, size_t n, T fill) {
    if (n > cap_) {
      JEQ_TRY(regrow(account, n));
    }
    for (size_t i = size_; i < n; ++i) data_[i] = fill;
    size_ = n;
    return {};
  }
  // Stores into room already reserved (see push_reserved).
  [[gnu::always_inline]] void push_back_unchecked(T v) { store(size_++, v); }
  // The next `n` records of room a reserve() made, now counted in the size,
  // for the caller to write; too little room is a broken invariant.
  T* extend_reserved(size_t n) {
    if (n > cap_ - size_) [[unlikely]]
      out_of_range(size_ + n);
    T* first = data_ + size_;
    size_ += n;
    return first;
  }
  void append_unchecked(const T* first, size_t n) {
    if (n == 0) return;
    std::memmove(data_ + size_, first, n * sizeof(T));
    size_ += n;
  }
  // A push that cannot be refused, for storage the machine must have to go
  // on (its operand stack past a frame's reservation); the charge is forced.
  void push_back_forced(MemoryAccount& account, T v) {
    if (size_ == cap_) [[unlikely]]
      regrow_forced(account, grown_capacity(size_ + 1));
    store(size_++, v);
  }

  // Shrinking keeps the block: the run holds it until it is released.
  void pop_back() {
    if (size_ == 0) [[unlikely]]
      out_of_range(0);
    --size_;
  }
  void truncate(size_t n) {
    if (n < size_) size_ = n;
  }
  void clear() { size_ = 0; }
  // Removes positions [first, last).
  void erase(size_t first, size_t last) {
    if (first > last || last > size_) [[unlikely]]
      out_of_range(last);
    std::memmove(data_ + first, data_ + last, (size_ - last) * sizeof(T));
    size_ -= last - first;
  }
  // Frees the block and credits its charge.
  void release_storage() {
    if (data_ == nullptr) return;
    free_block(*account_, data_, cap_);
    account_->credit(charged_bytes());
    data_ = nullptr;
    size_ = cap_ = 0;
  }
  // Frees the block as release_storage() does but leaves its charge to the
  // caller, who credits it to `account` with its own in one step: the bytes
  // to credit. A block grown on another account is credited there at once.
  [[gnu::always_inline]] uint64_t release_uncredited(const MemoryAccount& account) {
    if (data_ == nullptr) return 0;
    if (account_ != &account) [[unlikely]] {
      release_storage();
      return 0;
    }
    T* const block = data_;
    const size_t cap = cap_;
    data_ = nullptr;
    size_ = cap_ = 0;
    free_block(*account_, block, cap);
    return block_charge(cap, sizeof(T));
  }
  // release_uncredited() where the block goes back to the pool at once
  // with no call, for a vector that is abandoned after with no destructor
  // run (its payload freed as emptied): true with its bytes in `bytes` and
  // the vector left as it was, holding a block it no longer owns; or false
  // with nothing changed.
  [[gnu::always_inline]] bool keep_abandoned(MemoryAccount& account, uint64_t& bytes) const {
    // Once the pool has spilled, telling its blocks apart is a call: the
    // caller's general release does it.
    if (!pooled(cap_) || data_ == nullptr || account_ != &account || account.pool().spilled()) return false;
    account.pool().give(data_, units_of(cap_));
    // A pooled block's capacity is small: its charge cannot saturate.
    bytes = cap_ * sizeof(T) + kBlockOverheadBytes;
    return true;
  }
  // Gives back the unused part of a large block.
  void shrink_to_fit() {
    if (cap_ == size_ || data_ == nullptr) return;
    if (size_ == 0) {
      release_storage();
      return;
    }
    T* p = moved_block(*account_, size_);
    if (p == nullptr) return;  // keeping the larger block is always safe
    const uint64_t before = charged_bytes();
    data_ = p;
    cap_ = size_;
    account_->credit(before - charged_bytes());
  }

 private:
  // Records are written whole: a record written field by field and read
  // back in wider words stalls the store forwarding of the next read.
  void store(size_t i, const T& v) { std::memcpy(static_cast<void*>(data_ + i), &v, sizeof(T)); }

  static constexpr size_t kMaxElements = SIZE_MAX / sizeof(T) / 2;
  // Small blocks come from the pool (the short vectors of tuples, lists,
  // argument packs and the entries of small dicts and sets). Under the
  // address sanitizer the pool keeps given-back blocks unreadable, so a use
  // after free is still caught.
  static constexpr bool kPoolsSmallBlocks = alignof(T) <= BlockPool::kUnitBytes;
  // The most records a pooled block holds (none for a record past the
  // pool's largest block).
  static constexpr size_t kPooledCapacity = BlockPool::kMaxUnits * BlockPool::kUnitBytes / sizeof(T);
  // Whether a block of `cap` records lives in the pool (0 is no block).
  [[gnu::always_inline]] static bool pooled(size_t cap) { return kPoolsSmallBlocks && cap - 1 < kPooledCapacity; }
  // The pool's units a block of `cap` pooled records takes.
  [[gnu::always_inline]] static size_t units_of(size_t cap) {
    // A record of whole units (a value) counts its units with no rounding,
    // which the compiler could not drop for a product that might wrap.
    if constexpr (sizeof(T) % BlockPool::kUnitBytes == 0) {
      return cap * (sizeof(T) / BlockPool::kUnitBytes);
    } else {
      return (cap * sizeof(T) + BlockPool::kUnitBytes - 1) / BlockPool::kUnitBytes;
    }
  }
  // A new block of `n` records (at least 1), from the pool or the allocator
  // as its capacity says; null when none is to be had.
  [[gnu::always_inline]] static void* new_block(MemoryAccount& account, size_t n) {
    if (pooled(n)) [[likely]] {
      if (void* p = account.pool().take(units_of(n))) [[likely]]
        return p;
      return account.pool().spill(n * sizeof(T));
    }
    return std::malloc(n * sizeof(T));
  }
  // Gives back a block of `cap` records to where new_block took it from.
  [[gnu::always_inline]] static void free_block(MemoryAccount& account, void* block, size_t cap) {
    if (pooled(cap) && !account.pool().spilled()) [[likely]] {
      account.pool().give(block, units_of(cap));
    } else {
      free_spilled_or_large(account, block, cap);
    }
  }
  // free_block() past the pooled capacities, or once the pool has spilled:
  // out of line, so that the pooled path calls nothing.
  [[gnu::noinline]] static void free_spilled_or_large(MemoryAccount& account, void* block, size_t cap) {
    if (pooled(cap) && account.pool().holds(block)) {
      account.pool().give(block, units_of(cap));
    } else {
      std::free(block);
    }
  }
  // The vector's block (or none) moved to one of `n` records, its records
  // up to both capacities copied, the old block given back; null with the
  // vector unchanged when none is to be had. Between two capacities past
  // the pool's it is the allocator's own resize, which moves large blocks
  // without copying.
  T* moved_block(MemoryAccount& account, size_t n) {
    if (!pooled(cap_) && !pooled(n)) return static_cast<T*>(std::realloc(data_, n * sizeof(T)));
    T* p = static_cast<T*>(new_block(account, n));
    if (p == nullptr) return nullptr;
    if (data_ != nullptr) {
      std::memcpy(static_cast<void*>(p), data_, (n < cap_ ? n : cap_) * sizeof(T));
      free_block(account, data_, cap_);
    }
    return p;
  }

  MemoryExceeded too_large(MemoryAccount& account) const { return MemoryExceeded{UINT64_MAX, account.bound()}; }
  void adopt(MemoryAccount& account) {
    if (account_ == nullptr) account_ = &account;
    if (account_ != &account) [[unlikely]]
      fatal("run storage grown on the account of another run");
  }
  Result<void, MemoryExceeded> regrow(MemoryAccount& account, size_t n) {
    if (n > kMaxElements) return err(too_large(account));
    adopt(account);
    const uint64_t before = charged_bytes();
    const uint64_t after = block_charge(n, sizeof(T));
    auto r = account.charge(after - before);
    JEQ_TRY(r);
    T* p = moved_block(account, n);
    if (p == nullptr) {
      account.credit(after - before);
      return err(MemoryExceeded{account.live() + (after - before), account.bound()});
    }
    data_ = p;
    cap_ = n;
    return {};
  }
  void regrow_forced(MemoryAccount& account, size_t n) {
    if (n > kMaxElements) fatal("run storage length overflow");
    adopt(account);
    T* p = moved_block(account, n);
    if (p == nullptr) fatal("out of memory growing the machine's own storage");
    account.force_charge(block_charge(n, sizeof(T)) - charged_bytes());
    data_ = p;
    cap_ = n;
  }
  [[noreturn]] static void out_of_range(size_t i) { fatal("run storage index " + std::to_string(i) + " out of range"); }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
  MemoryAccount* account_ = nullptr;
};

// The item storage of lists, tuples, deques and argument packs.
using ValueVec = RunVec<Value>;

// Stores into room a reserve() made; none left is a broken invariant.
template <class T>
void push_reserved(RunVec<T>& v, T item) {
  if (v.size() == v.capacity()) [[unlikely]]
    fatal("run storage written past its reserved room");
  v.push_back_unchecked(item);
}
// Copies `n` records that do not overlap: a short run record by record in
// place, where the library's call and its dispatch on the length would cost
// more than the copy.
template <class T>
[[gnu::always_inline]] inline void copy_records(T* to, const T* from, size_t n) {
  if (n > 8) {
    std::memcpy(static_cast<void*>(to), from, n * sizeof(T));
    return;
  }
  // Kept a loop: turned into the library's copy it would call it again.
#pragma GCC unroll 8
  for (size_t i = 0; i < n; ++i) std::memcpy(static_cast<void*>(to + i), from + i, sizeof(T));
}

template <class T>
void append_reserved(RunVec<T>& v, const T* first, size_t n) {
  if (n > v.capacity() - v.size()) [[unlikely]]
    fatal("run storage written past its reserved room");
  v.append_unchecked(first, n);
}

}  // namespace jeq::interp
