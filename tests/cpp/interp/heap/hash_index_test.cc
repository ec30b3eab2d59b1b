#include "interp/heap/hash_index.h"

#include <gtest/gtest.h>

#include "support/expect_fatal.h"

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "interp/heap/hash_entries.h"
#include "interp/heap/storage.h"

namespace jeq::interp {
namespace {

std::vector<uint64_t> matches(const HashIndex& ix, uint64_t hash) {
  std::vector<uint64_t> out;
  ix.for_each_match(hash, [&](uint64_t, uint64_t pos) {
    out.push_back(pos);
    return true;
  });
  return out;
}

TEST(HashIndex, EmptyIndexAllocatesNothingAndFindsNothing) {
  HashIndex ix;
  EXPECT_TRUE(ix.is_shared_empty());
  EXPECT_EQ(ix.buckets(), 0u);
  EXPECT_TRUE(matches(ix, 12345).empty());
  MemoryAccount account(UINT64_MAX);
  HashIndex zero = std::move(HashIndex::with_capacity(account, 0).value());
  EXPECT_TRUE(zero.is_shared_empty());
}

TEST(HashIndex, FilesEveryPositionAndGrowsFromStoredHashes) {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> hashes;
  MemoryAccount account(UINT64_MAX);
  HashIndex ix;
  int hash_reads = 0;
  auto hash_at = [&](uint64_t p) {
    ++hash_reads;
    return hashes[p];
  };
  for (uint64_t p = 0; p < 5000; ++p) {
    // Every fourth hash repeats an earlier one: equal stored hashes coexist.
    hashes.push_back(p % 4 == 3 ? hashes[p / 2] : rng());
    ASSERT_TRUE(ix.make_room(account, hash_at).ok());
    ix.insert(hashes[p], p, hash_at);
  }
  EXPECT_EQ(account.live(), ix.charged_bytes());
  EXPECT_EQ(ix.items(), 5000u);
  EXPECT_LE(ix.items(), ix.capacity());
  EXPECT_GT(hash_reads, 0);
  for (uint64_t p = 0; p < 5000; ++p) {
    const auto m = matches(ix, hashes[p]);
    EXPECT_NE(std::find(m.begin(), m.end(), p), m.end()) << p;
  }
}

TEST(HashIndex, SmallTablesUseTheMirroredGroup) {
  // Four buckets: probes read past the end into the mirror bytes.
  std::vector<uint64_t> hashes = {3, 3 + (uint64_t(1) << 57), 7, 2};
  MemoryAccount account(UINT64_MAX);
  HashIndex ix = std::move(HashIndex::with_capacity(account, 3).value());
  ASSERT_EQ(ix.buckets(), 4u);
  for (uint64_t p = 0; p < 3; ++p) ix.insert(hashes[p], p, [&](uint64_t q) { return hashes[q]; });
  EXPECT_EQ(ix.growth_left(), 0u);
  for (uint64_t p = 0; p < 3; ++p) {
    const auto m = matches(ix, hashes[p]);
    EXPECT_NE(std::find(m.begin(), m.end(), p), m.end()) << p;
  }
  ASSERT_TRUE(ix.make_room(account, [&](uint64_t q) { return hashes[q]; }).ok());
  ix.insert(hashes[3], 3, [&](uint64_t q) { return hashes[q]; });
  EXPECT_EQ(ix.buckets(), 8u);
  for (uint64_t p = 0; p < 4; ++p) {
    const auto m = matches(ix, hashes[p]);
    EXPECT_NE(std::find(m.begin(), m.end(), p), m.end()) << p;
  }
}

TEST(HashIndex, ClearKeepsBucketsAndEraseRestoresRoom) {
  std::vector<uint64_t> hashes;
  MemoryAccount account(UINT64_MAX);
  HashIndex ix = std::move(HashIndex::with_capacity(account, 20).value());
  const uint64_t room = ix.growth_left();
  for (uint64_t p = 0; p < 10; ++p) {
    hashes.push_back(p * 0x9e3779b97f4a7c15ull);
    ix.insert(hashes[p], p, [&](uint64_t q) { return hashes[q]; });
  }
  HashIndex copy = std::move(ix.clone(account).value());
  ix.clear();
  EXPECT_EQ(ix.items(), 0u);
  EXPECT_EQ(ix.growth_left(), room);
  EXPECT_TRUE(matches(ix, hashes[4]).empty());
  EXPECT_EQ(copy.items(), 10u);
  EXPECT_EQ(matches(copy, hashes[4]), std::vector<uint64_t>{4});
  uint64_t slot_of_4 = 0;
  copy.for_each_match(hashes[4], [&](uint64_t slot, uint64_t pos) {
    if (pos == 4) slot_of_4 = slot;
    return true;
  });
  copy.erase_slot(slot_of_4);
  EXPECT_EQ(copy.items(), 9u);
  EXPECT_TRUE(matches(copy, hashes[4]).empty());
  EXPECT_EQ(matches(copy, hashes[5]), std::vector<uint64_t>{5});
}

// Filled to its last free slot with one hash repeated, the index makes every
// insert walk the same probe sequence past all the full windows before it:
// the sequence must reach every group, each once, and every probe must end,
// for misses too, and after erasing, for the refill of the freed slots.
TEST(HashIndex, NearlyFullIndexOfOneHashFindsEverySlot) {
  constexpr uint64_t kBuckets = 4096;
  constexpr uint64_t kGroups = kBuckets / kGroupWidth;
  for (const uint64_t hash : {uint64_t(0), ~uint64_t(0), uint64_t(12345) << 40, uint64_t(4095)}) {
    SCOPED_TRACE(hash);
    MemoryAccount account(UINT64_MAX);
    HashIndex ix = std::move(HashIndex::with_capacity(account, kBuckets * 7 / 8).value());
    ASSERT_EQ(ix.buckets(), kBuckets);
    const uint64_t n = ix.growth_left();
    const auto same_hash = [&](uint64_t) { return hash; };
    for (uint64_t p = 0; p < n; ++p) ix.insert(hash, p, same_hash);
    EXPECT_EQ(ix.growth_left(), 0u);
    std::vector<uint64_t> found = matches(ix, hash);
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found.size(), n);
    for (uint64_t p = 0; p < n; ++p) EXPECT_EQ(found[p], p);
    EXPECT_LE(ix.probe_groups(hash), kGroups);
    for (const uint64_t miss : {hash + 1, hash ^ (uint64_t(1) << 63), uint64_t(0x5555)}) {
      EXPECT_LE(ix.probe_groups(miss), kGroups) << miss;
    }

    // Erase every third position, then file as many again: the freed slots,
    // deleted or empty, are found along the same sequence.
    std::vector<uint64_t> erase;
    ix.for_each_match(hash, [&](uint64_t slot, uint64_t position) {
      if (position % 3 == 0) erase.push_back(slot);
      return true;
    });
    for (const uint64_t slot : erase) ix.erase_slot(slot);
    for (uint64_t p = 0; p < erase.size(); ++p) ix.insert(hash, n + p, same_hash);
    found = matches(ix, hash);
    EXPECT_EQ(found.size(), n);
    EXPECT_EQ(ix.items(), n);
    for (uint64_t p = 0; p < erase.size(); ++p) {
      EXPECT_NE(std::find(found.begin(), found.end(), n + p), found.end()) << n + p;
    }
  }
}

// The slot a miss's probe offers for a new position must be the one insert
// picks, the first empty or deleted slot along the sequence: in tables small
// enough to read the mirrored bytes, and in crowded ones whose erased slots
// stay deleted. A probe that f stops offers none.
TEST(HashIndex, MissVacancyIsWhereInsertFiles) {
  constexpr uint64_t kNew = 1u << 20;
  for (const uint64_t n : {uint64_t(3), uint64_t(6), uint64_t(13), uint64_t(200), uint64_t(3000)}) {
    SCOPED_TRACE(n);
    std::mt19937_64 rng(n);
    MemoryAccount account(UINT64_MAX);
    HashIndex ix = std::move(HashIndex::with_capacity(account, n).value());
    std::vector<uint64_t> hashes;
    const auto hash_at = [&](uint64_t p) { return hashes[p]; };
    // Every other hash is one of four, so that their windows fill.
    while (ix.growth_left() > 0) {
      hashes.push_back(hashes.size() % 2 == 0 ? rng() % 4 : rng());
      ix.insert(hashes.back(), hashes.size() - 1, hash_at);
    }
    // Taken from the end, so that no position moves.
    for (uint64_t k = hashes.size() / 3; k > 0; --k) {
      ix.remove_position(hashes.back(), hashes.size() - 1, hash_at);
      hashes.pop_back();
    }
    const uint64_t deleted = ix.capacity() - ix.items() - ix.growth_left();
    if (n >= 200) {
      EXPECT_GT(deleted, 0u);
    }
    ASSERT_GT(ix.growth_left(), 0u);
    for (uint64_t i = 0; i < 300; ++i) {
      const uint64_t h = i % 3 == 0 ? hashes[i % hashes.size()] : i % 3 == 1 ? i % 4 : rng();
      const uint64_t vacancy = ix.match_or_vacancy(h, [](uint64_t, uint64_t) { return true; });
      HashIndex filed = std::move(ix.clone(account).value());
      filed.insert(h, kNew, hash_at);
      uint64_t slot = HashIndex::kStopped;
      filed.for_each_match(h, [&](uint64_t at, uint64_t p) {
        if (p != kNew) return true;
        slot = at;
        return false;
      });
      EXPECT_EQ(vacancy, slot) << h;
      EXPECT_NE(vacancy, HashIndex::kStopped) << h;
    }
    EXPECT_EQ(ix.match_or_vacancy(hashes[0], [](uint64_t, uint64_t) { return false; }), HashIndex::kStopped);
  }
}

// Entries removed from anywhere (first, last, middle, among equal hashes)
// and appended again, checked against a model of the entry vector: after
// every step each position is filed once, under its entry's hash.
TEST(HashIndex, RemovedPositionsMoveLaterOnesDown) {
  std::mt19937_64 rng(11);
  MemoryAccount account(UINT64_MAX);
  HashIndex ix;
  std::vector<uint64_t> hashes;
  const auto hash_at = [&](uint64_t p) { return hashes[p]; };
  const auto append = [&](uint64_t hash) {
    hashes.push_back(hash);
    ASSERT_TRUE(ix.make_room(account, hash_at).ok());
    ix.insert(hash, hashes.size() - 1, hash_at);
  };
  const auto check = [&] {
    ASSERT_EQ(ix.items(), hashes.size());
    for (uint64_t p = 0; p < hashes.size(); ++p) {
      const auto m = matches(ix, hashes[p]);
      ASSERT_EQ(std::count(m.begin(), m.end(), p), 1) << p;
      for (const uint64_t q : m) ASSERT_LT(q, hashes.size());
    }
  };
  // As the containers do: the entry leaves first, then its position.
  const auto remove = [&](uint64_t p) {
    const uint64_t hash = hashes[p];
    hashes.erase(hashes.begin() + static_cast<ptrdiff_t>(p));
    ix.remove_position(hash, p, hash_at);
  };
  // Consecutive small hashes, as int keys give, and repeats of one hash.
  for (uint64_t i = 0; i < 300; ++i) append(i % 5 == 4 ? 77 : i);
  check();
  remove(0);
  check();
  remove(hashes.size() - 1);
  check();
  for (int round = 0; round < 400; ++round) {
    if (rng() % 3 == 0) {
      append(rng() % 4 == 0 ? 77 : rng());
    } else if (!hashes.empty()) {
      remove(rng() % hashes.size());
    }
    check();
  }
  while (!hashes.empty()) remove(hashes.size() / 2);
  check();
  EXPECT_EQ(account.live(), ix.charged_bytes());
}

// A large index loses positions near its end (few entries move, each
// refiled under its hash) and near its front (many move, lowered in one
// pass over every slot, stale and empty ones included), also after clear()
// left old positions behind in its slots and in a clone: every position is
// filed once, under its entry's hash, and no lookup finds a removed one.
TEST(HashIndex, RemovalNearEitherEndOfALargeIndex) {
  MemoryAccount account(UINT64_MAX);
  std::mt19937_64 rng(5);
  HashIndex ix;
  std::vector<uint64_t> hashes;
  const auto hash_at = [&](uint64_t p) { return hashes[p]; };
  const auto fill = [&](uint64_t n) {
    for (uint64_t p = 0; p < n; ++p) {
      // Consecutive small hashes and random ones, some repeated.
      hashes.push_back(p % 3 == 0 ? p : p % 7 == 1 ? 4242 : rng());
      ASSERT_TRUE(ix.make_room(account, hash_at).ok());
      ix.insert(hashes.back(), hashes.size() - 1, hash_at);
    }
  };
  const auto check = [&](const HashIndex& index) {
    ASSERT_EQ(index.items(), hashes.size());
    for (uint64_t p = 0; p < hashes.size(); ++p) {
      const auto m = matches(index, hashes[p]);
      ASSERT_EQ(std::count(m.begin(), m.end(), p), 1) << p;
      for (const uint64_t q : m) ASSERT_LT(q, hashes.size());
    }
  };
  const auto remove = [&](HashIndex& index, uint64_t p) {
    const uint64_t hash = hashes[p];
    hashes.erase(hashes.begin() + static_cast<ptrdiff_t>(p));
    index.remove_position(hash, p, hash_at);
  };
  fill(3000);
  ASSERT_EQ(ix.buckets(), 4096u);
  for (const uint64_t back : {1, 2, 5, 100, 300, 511, 512, 513, 1500}) {
    SCOPED_TRACE(back);
    remove(ix, hashes.size() - back);
    check(ix);
  }
  for (int i = 0; i < 5; ++i) {
    remove(ix, i);
    check(ix);
  }
  HashIndex copy = std::move(ix.clone(account).value());
  std::vector<uint64_t> kept = hashes;
  remove(copy, hashes.size() - 3);
  check(copy);
  remove(copy, 0);
  check(copy);
  hashes = kept;
  check(ix);
  ix.clear();
  hashes.clear();
  fill(600);
  for (uint64_t p : {599, 0, 300, 590, 1}) {
    remove(ix, p);
    check(ix);
  }
}

// Removals that give their room back at once, from tables whose windows
// are full around every slot (one hash for all, or random hashes at seven
// eighths) and from one with slots marked deleted by erases: after each,
// the index has the room of a rebuild of the remaining positions, files
// each once, and ends every probe, for misses too; refilled, it grows when
// that rebuild would.
TEST(HashIndex, UnmarkedRemovalLeavesTheRoomOfARebuild) {
  struct Case {
    const char* name;
    bool one_hash;
    uint64_t erased_first;  // erase_slot of the last positions before the removals
  };
  for (const Case& c : {Case{"one hash", true, 0}, Case{"random hashes", false, 0}, Case{"after erases", false, 3}}) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(9);
    MemoryAccount account(UINT64_MAX);
    HashIndex ix;
    std::vector<uint64_t> hashes;
    const auto hash_at = [&](uint64_t p) { return hashes[p]; };
    const auto append = [&] {
      hashes.push_back(c.one_hash ? 77 : rng());
      ASSERT_TRUE(ix.make_room(account, hash_at).ok());
      ix.insert(hashes.back(), hashes.size() - 1, hash_at);
    };
    const auto check = [&] {
      ASSERT_EQ(ix.items(), hashes.size());
      ASSERT_EQ(ix.growth_left(), ix.capacity() - hashes.size());
      std::map<uint64_t, std::vector<uint64_t>> filed;
      for (uint64_t p = 0; p < hashes.size(); ++p) filed[hashes[p]].push_back(p);
      for (const auto& [hash, positions] : filed) {
        std::vector<uint64_t> m = matches(ix, hash);
        std::sort(m.begin(), m.end());
        // Tags of other hashes may match too: only they may be extra.
        std::vector<uint64_t> own;
        for (const uint64_t q : m) {
          ASSERT_LT(q, hashes.size());
          if (hashes[q] == hash) own.push_back(q);
        }
        ASSERT_EQ(own, positions);
      }
      ASSERT_LE(ix.probe_groups(12345), ix.buckets() / kGroupWidth);
    };
    while (hashes.size() < 448) append();
    ASSERT_EQ(ix.buckets(), 512u);
    for (uint64_t i = 0; i < c.erased_first; ++i) {
      uint64_t slot = 0;
      const uint64_t last = hashes.size() - 1;
      ix.for_each_match(hashes[last], [&](uint64_t at, uint64_t p) {
        slot = at;
        return p != last;
      });
      hashes.pop_back();
      ix.erase_slot(slot);
    }
    for (int round = 0; round < 300; ++round) {
      const uint64_t p = rng() % hashes.size();
      const uint64_t hash = hashes[p];
      hashes.erase(hashes.begin() + static_cast<ptrdiff_t>(p));
      ix.remove_position_unmarked(hash, p, hash_at);
      ASSERT_NO_FATAL_FAILURE(check()) << "round " << round;
      if (round % 3 == 0) append();
    }
    // Refilled up to the full capacity in the same buckets, then one more.
    while (hashes.size() < ix.capacity()) append();
    EXPECT_EQ(ix.buckets(), 512u);
    ASSERT_NO_FATAL_FAILURE(check());
    append();
    EXPECT_EQ(ix.buckets(), 1024u);
    EXPECT_EQ(account.live(), ix.charged_bytes());
  }
}

// The move behind every removal of an entry, against the library's: each
// length around its 64-byte steps, by the distances of the entry sizes and
// by less than a step's stores, leaves every byte where memmove leaves it.
TEST(EntryRemoval, MoveDownMatchesTheLibrarysMove) {
  for (size_t distance : {1u, 8u, 16u, 24u, 40u, 63u, 64u, 65u, 130u}) {
    for (size_t bytes = 0; bytes <= 300; ++bytes) {
      std::vector<uint8_t> ours(distance + bytes + 8);
      for (size_t i = 0; i < ours.size(); ++i) ours[i] = static_cast<uint8_t>(i * 7 + 3);
      std::vector<uint8_t> theirs = ours;
      move_bytes_down(ours.data() + 4, ours.data() + 4 + distance, bytes);
      std::memmove(theirs.data() + 4, theirs.data() + 4 + distance, bytes);
      ASSERT_EQ(ours, theirs) << "distance " << distance << ", bytes " << bytes;
    }
  }
}

TEST(EntryRemoval, EraseKeepsTheOrderOfTheRest) {
  MemoryAccount account(UINT64_MAX);
  for (uint64_t n : {1u, 2u, 3u, 5u, 8u, 13u, 40u}) {
    for (uint64_t at = 0; at < n; ++at) {
      RunVec<SetEntry> entries;
      ASSERT_TRUE(entries.reserve(account, n).ok());
      for (uint64_t i = 0; i < n; ++i) entries.push_back_unchecked(SetEntry{Value::integer(int64_t(i)), i * 3});
      erase_entry(entries, at);
      ASSERT_EQ(entries.size(), n - 1);
      for (uint64_t i = 0; i + 1 < n; ++i) {
        const uint64_t was = i < at ? i : i + 1;
        EXPECT_EQ(entries[i].value.as_int(), int64_t(was));
        EXPECT_EQ(entries[i].hash, was * 3);
      }
    }
  }
  EXPECT_EQ(account.live(), 0u);
}

TEST(HashIndexFatalTest, RemovingAPositionNotFiledIsFatal) {
  MemoryAccount account(UINT64_MAX);
  HashIndex ix = std::move(HashIndex::with_capacity(account, 4).value());
  const auto hash_at = [](uint64_t p) { return p; };
  ix.insert(3, 0, hash_at);
  EXPECT_FATAL_MATCHES(ix.remove_position(3, 1, hash_at), "index position must be filed under its hash");
}

TEST(HashIndexFatalTest, ErasingPastTheEndIsFatal) {
  MemoryAccount account(UINT64_MAX);
  RunVec<SetEntry> entries;
  ASSERT_TRUE(entries.push_back(account, SetEntry{Value::integer(1), 1}).ok());
  EXPECT_FATAL(erase_entry(entries, 1), "entry removed past the end of its storage");
}

TEST(HashIndexFatalTest, CapacityOverflowIsFatal) {
  MemoryAccount account(UINT64_MAX);
  EXPECT_FATAL_MATCHES((void)HashIndex::with_capacity(account, uint64_t(1) << 62), "Hash table capacity overflow");
}

}  // namespace
}  // namespace jeq::interp
