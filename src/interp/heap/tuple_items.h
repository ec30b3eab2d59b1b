// The items of a tuple. A tuple of one or two items (the pairs that zip,
// enumerate and dict.items() make by the million, and most dict keys made
// of several parts) keeps them in its own slot record, with no block: no
// allocation, no block charge, and one cache line fewer between a key and
// its items. A longer tuple keeps them in a run block, as a list does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "base/fatal.h"
#include "interp/heap/run_vec.h"
#include "interp/value/value.h"

namespace jeq::interp {

// One or two values to copy into a tuple's items, which take them inline:
// a tuple's items built from it are built in place, with no vector on the
// way and nothing to move.
struct InlineItems {
  const Value* first;
  size_t n;
};

class TupleItems {
 public:
  // The most items held inline.
  static constexpr size_t kInline = 2;

  TupleItems() noexcept { new (&block_) ValueVec(); }
  // Takes over `items`: a block of one or two is let go (its charge
  // credited) once they are copied inline.
  TupleItems(ValueVec&& items) noexcept {  // NOLINT: every item vector converts
    const size_t n = items.size();
    if (n - 1 < kInline) {
      std::memcpy(static_cast<void*>(inline_), items.data(), n * sizeof(Value));
      inline_count_ = static_cast<uint8_t>(n);
      ValueVec gone = std::move(items);
    } else {
      new (&block_) ValueVec(std::move(items));
    }
  }
  // One or two items written inline, no block taken or charged.
  [[gnu::always_inline]] TupleItems(InlineItems items) noexcept  // NOLINT: built in place from its values
      : inline_count_(static_cast<uint8_t>(items.n)) {
    if (items.n - 1 >= kInline) [[unlikely]]
      fatal("inline tuple items of a length they cannot hold");
    // Copied whole: field by field it is three moves of each item.
    for (size_t i = 0; i < items.n; ++i) std::memcpy(static_cast<void*>(inline_ + i), items.first + i, sizeof(Value));
  }
  static TupleItems of_inline(const Value* first, size_t n) { return TupleItems(InlineItems{first, n}); }
  static TupleItems pair(Value a, Value b) {
    const Value both[2] = {a, b};
    return of_inline(both, 2);
  }
  ~TupleItems() {
    if (inline_count_ == 0) block_.~ValueVec();
  }
  // Moved items are the new owner's; the one moved from holds none after.
  TupleItems(TupleItems&& o) noexcept { take(o); }
  TupleItems& operator=(TupleItems&& o) noexcept {
    if (this != &o) {
      if (inline_count_ == 0) block_.~ValueVec();
      take(o);
    }
    return *this;
  }
  TupleItems(const TupleItems&) = delete;
  TupleItems& operator=(const TupleItems&) = delete;

  bool is_inline() const { return inline_count_ != 0; }
  size_t size() const { return inline_count_ != 0 ? inline_count_ : block_.size(); }
  bool empty() const { return size() == 0; }
  // What the block is charged: nothing for items held inline.
  uint64_t charged_bytes() const { return inline_count_ != 0 ? 0 : block_.charged_bytes(); }
  // The block's capacity (0 for items held inline).
  size_t capacity() const { return inline_count_ != 0 ? 0 : block_.capacity(); }
  Value* data() { return inline_count_ != 0 ? inline_ : block_.data(); }
  const Value* data() const { return inline_count_ != 0 ? inline_ : block_.data(); }
  Value* begin() { return data(); }
  Value* end() { return data() + size(); }
  const Value* begin() const { return data(); }
  const Value* end() const { return data() + size(); }
  Value& operator[](size_t i) { return data()[i]; }
  const Value& operator[](size_t i) const { return data()[i]; }
  Value& at(size_t i) {
    if (i >= size()) [[unlikely]]
      fatal("tuple item index out of range");
    return data()[i];
  }
  const Value& at(size_t i) const { return const_cast<TupleItems*>(this)->at(i); }
  Value& front() { return at(0); }
  Value& back() { return at(size() - 1); }
  const Value& front() const { return at(0); }
  const Value& back() const { return at(size() - 1); }
  std::span<const Value> view() const { return {data(), size()}; }
  operator std::span<const Value>() const { return view(); }  // NOLINT: read as any run of values

  // The block of a longer tuple, for the few steps that take it over or
  // place it (null for items held inline).
  ValueVec* block() { return inline_count_ != 0 ? nullptr : &block_; }
  const ValueVec* block() const { return inline_count_ != 0 ? nullptr : &block_; }

  // The block freed with its charge left to the caller (see
  // RunVec::release_uncredited): items held inline have none.
  [[gnu::always_inline]] uint64_t release_uncredited(const MemoryAccount& account) {
    return inline_count_ != 0 ? 0 : block_.release_uncredited(account);
  }
  // See RunVec::keep_abandoned: items held inline give back nothing.
  [[gnu::always_inline]] bool keep_abandoned(MemoryAccount& account, uint64_t& bytes) const {
    if (inline_count_ != 0) {
      bytes = 0;
      return true;
    }
    return block_.keep_abandoned(account, bytes);
  }

 private:
  // Member by member, never the whole record: the bytes past the count may
  // hold the owner's next field.
  void take(TupleItems& o) {
    inline_count_ = o.inline_count_;
    if (inline_count_ != 0) {
      std::memcpy(static_cast<void*>(inline_), o.inline_, inline_count_ * sizeof(Value));
      o.inline_count_ = 0;
      new (&o.block_) ValueVec();
    } else {
      new (&block_) ValueVec(std::move(o.block_));
    }
  }

  union {
    ValueVec block_;
    Value inline_[kInline];
  };
  // 0 while the items are in block_.
  uint8_t inline_count_ = 0;
};

// A pointer to a list's or a tuple's items, for the steps that read either
// alike. Every read goes to the items afresh, as through a pointer to the
// list's vector: a list that grows under a call made on the way is read
// where its block is now.
class ItemsPtr {
 public:
  ItemsPtr() = default;
  ItemsPtr(std::nullptr_t) {}                           // NOLINT: as a null pointer
  ItemsPtr(const ValueVec* vec) : vec_(vec) {}          // NOLINT: as a pointer
  ItemsPtr(const TupleItems* tuple) : tuple_(tuple) {}  // NOLINT: as a pointer
  explicit operator bool() const { return vec_ != nullptr || tuple_ != nullptr; }
  friend bool operator==(const ItemsPtr& p, std::nullptr_t) { return !p; }
  const ItemsPtr* operator->() const { return this; }
  const ItemsPtr& operator*() const { return *this; }

  size_t size() const { return vec_ != nullptr ? vec_->size() : tuple_->size(); }
  bool empty() const { return size() == 0; }
  const Value* data() const { return vec_ != nullptr ? vec_->data() : tuple_->data(); }
  const Value* begin() const { return data(); }
  const Value* end() const { return data() + size(); }
  const Value& operator[](size_t i) const { return data()[i]; }
  const Value& at(size_t i) const { return vec_ != nullptr ? vec_->at(i) : tuple_->at(i); }
  const Value& front() const { return at(0); }
  const Value& back() const { return at(size() - 1); }
  operator std::span<const Value>() const { return {data(), size()}; }  // NOLINT: read as any run of values

 private:
  const ValueVec* vec_ = nullptr;
  const TupleItems* tuple_ = nullptr;
};

}  // namespace jeq::interp
