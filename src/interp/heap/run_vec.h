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

// Freed blocks of the smallest capacities of value storage, a bounded number
// per capacity and per thread, handed to the next vector of exactly that
// capacity: tuples and short lists come and go by the million, and the
// allocator's own paths cost several times more. A kept block is charged
// to no run (its vector credited it when it let it go) and is taken again
// only through a charged growth, so every account stays exact. The kept
// blocks of a capacity are chained through their first word, so the cache
// itself is a few words; what is kept is bounded (1024 blocks of each
// capacity up to 4 values, the pairs and small records a loop drops by the
// thousand at once, and 64 of each capacity up to 16: 286 KB of blocks,
// under 400 KB a thread with the allocator's headers) and freed when the
// thread ends.
namespace small_blocks {

inline constexpr size_t kMaxCapacity = 16;
inline constexpr size_t kShortCapacity = 4;
inline constexpr uint32_t kPerShortCapacity = 1024;
inline constexpr uint32_t kPerCapacity = 64;

// Plain data, so that reading it needs no guard; the closer frees what it
// holds when the thread ends, and from then on nothing more is kept (a
// vector freed later by a static destructor frees its own block). `room`
// counts down the blocks a capacity may still keep, set when the cache is
// armed: a keep tests one count, not the count against its capacity's bound.
struct Cache {
  void* heads[kMaxCapacity];
  uint32_t room[kMaxCapacity];
  bool armed;
  bool closed;
};
inline thread_local Cache t_cache{};

// The thread's cache, its address taken where the caller stands: in code
// built to be loadable that is a call, which the compiler would otherwise
// sink to where the most of the caller's values are live across it.
[[gnu::always_inline]] inline Cache& this_thread() {
  Cache* c = &t_cache;
  asm volatile("" : "+r"(c));
  return *c;
}

// The next kept block after `block` in its chain.
inline void*& next_of(void* block) { return *static_cast<void**>(block); }

struct Closer {
  ~Closer() {
    Cache& c = t_cache;
    for (size_t k = 0; k < kMaxCapacity; ++k) {
      while (c.heads[k] != nullptr) {
        void* block = c.heads[k];
        c.heads[k] = next_of(block);
        std::free(block);
      }
      c.room[k] = 0;
    }
    c.armed = false;
    c.closed = true;
  }
};

// A kept block for `capacity` records, or null.
[[gnu::always_inline]] inline void* take(Cache& c, size_t capacity) {
  if (capacity == 0 || capacity > kMaxCapacity) return nullptr;
  void* block = c.heads[capacity - 1];
  if (block == nullptr) return nullptr;
  c.heads[capacity - 1] = next_of(block);
  ++c.room[capacity - 1];
  return block;
}
[[gnu::always_inline]] inline void* take(size_t capacity) { return take(t_cache, capacity); }
bool keep_first(void* block, size_t capacity);
// keep() where the cache is armed and has room; false, with nothing kept,
// otherwise. It calls nothing, so its callers' quick paths need no saved
// registers; keep(), which arms the cache first, remains theirs for the
// rest. A cache not armed (or closed) has no room in any capacity, so the
// room alone tells.
[[gnu::always_inline]] inline bool keep_if_room(Cache& c, void* block, size_t capacity) {
  if (capacity - 1 >= kMaxCapacity) return false;
  uint32_t& room = c.room[capacity - 1];
  if (room == 0) return false;
  next_of(block) = c.heads[capacity - 1];
  c.heads[capacity - 1] = block;
  --room;
  return true;
}
// Keeps a block of `capacity` records; false when the caller must free it.
// Inline where a short block goes back by the million; the first keep of a
// thread arms the cache out of line.
[[gnu::always_inline]] inline bool keep(void* block, size_t capacity) {
  if (capacity == 0 || capacity > kMaxCapacity) return false;
  Cache& c = t_cache;
  if (!c.armed) [[unlikely]]
    return keep_first(block, capacity);
  return keep_if_room(c, block, capacity);
}
[[gnu::noinline, gnu::cold]] inline bool keep_first(void* block, size_t capacity) {
  Cache& c = t_cache;
  if (c.closed) return false;
  thread_local Closer closer;
  (void)&closer;
  for (size_t k = 0; k < kMaxCapacity; ++k) c.room[k] = k < kShortCapacity ? kPerShortCapacity : kPerCapacity;
  c.armed = true;
  return keep(block, capacity);
}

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
  // reserve() for a vector that has no block yet and wants a short one: a
  // kept block of exactly that capacity is taken without a call. Charged as
  // reserve() charges.
  [[gnu::always_inline]] Result<void, MemoryExceeded> reserve_first(MemoryAccount& account, size_t n) {
    if (!kKeepsSmallBlocks || data_ != nullptr || n == 0 || n > small_blocks::kMaxCapacity) return reserve(account, n);
    adopt(account);
    const uint64_t bytes = block_charge(n, sizeof(T));
    JEQ_TRY(account.charge(bytes));
    void* p = small_blocks::take(n);
    if (p == nullptr) [[unlikely]] {
      p = std::malloc(n * sizeof(T));
      if (p == nullptr) {
        account.credit(bytes);
        return err(MemoryExceeded{account.live() + bytes, account.bound()});
      }
    }
    data_ = static_cast<T*>(p);
    cap_ = n;
    return {};
  }
  // A block of exactly `n` records (1 to small_blocks::kMaxCapacity), kept
  // or new, for a vector that has none, its length `n`: the caller writes
  // every record before anything reads them, and has charged its
  // charged_bytes() to `account` already. Null, with nothing taken, when no
  // block is to be had.
  [[gnu::always_inline]] T* take_short_block(MemoryAccount& account, size_t n) {
    if (n == 0 || n > small_blocks::kMaxCapacity) [[unlikely]]
      fatal("a short block taken past its sizes");
    T* block = short_block(n);
    if (block != nullptr) [[likely]]
      adopt_block(account, block, n);
    return block;
  }
  // A block of exactly `n` records (1 to small_blocks::kMaxCapacity), kept
  // or new, for a vector to adopt (adopt_block) once its records are
  // written; null when no block is to be had.
  [[gnu::always_inline]] static T* short_block(size_t n) { return short_block(small_blocks::t_cache, n); }
  // The same from the thread's cache the caller has read.
  [[gnu::always_inline]] static T* short_block(small_blocks::Cache& cache, size_t n) {
    void* p = kKeepsSmallBlocks ? small_blocks::take(cache, n) : nullptr;
    if (p == nullptr) [[unlikely]]
      p = std::malloc(n * sizeof(T));
    return static_cast<T*>(p);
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
    if (!kKeepsSmallBlocks || !small_blocks::keep(data_, cap_)) std::free(data_);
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
    // A kept block's capacity is small: its charge cannot saturate.
    if (kKeepsSmallBlocks && small_blocks::keep(block, cap)) return cap * sizeof(T) + kBlockOverheadBytes;
    std::free(block);
    return block_charge(cap, sizeof(T));
  }
  // release_uncredited() where the block is kept at once with no call (see
  // small_blocks::keep_if_room), for a vector that is abandoned after with
  // no destructor run (its payload freed as emptied): true with its bytes in
  // `bytes` and the vector left as it was, holding a block it no longer
  // owns; or false with nothing changed.
  // The thread's cache is read first by the caller: its address is a call
  // in code built to be loadable, so few of the caller's values live across it.
  [[gnu::always_inline]] bool keep_abandoned(small_blocks::Cache& cache, const MemoryAccount& account,
                                             uint64_t& bytes) const {
    if (!kKeepsSmallBlocks || data_ == nullptr || account_ != &account) return false;
    if (!small_blocks::keep_if_room(cache, data_, cap_)) return false;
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
    T* p = static_cast<T*>(std::realloc(data_, size_ * sizeof(T)));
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
  // Value storage (tuples, lists, argument packs) keeps its small blocks;
  // not under the address sanitizer, which must see every block freed to
  // catch a use after free.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kKeepsSmallBlocks = false;
#else
  static constexpr bool kKeepsSmallBlocks = std::is_same_v<T, Value>;
#endif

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
    T* p = nullptr;
    if (kKeepsSmallBlocks && data_ == nullptr) p = static_cast<T*>(small_blocks::take(n));
    if (p == nullptr) p = static_cast<T*>(std::realloc(data_, n * sizeof(T)));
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
    T* p = static_cast<T*>(std::realloc(data_, n * sizeof(T)));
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
