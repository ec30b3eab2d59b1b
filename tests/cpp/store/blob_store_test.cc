/*
 * Writes and reads blobs through a real directory and compares what the store returns with what
 * lies on disk. A blob's path comes from its digest: the first two hex characters name a shard
 * directory under blobs, and the rest name the file. Writes go through a counter-named temporary
 * in that shard, while content that is already present is only verified. The tests therefore place
 * links, directories, altered bytes or other users' nodes at those paths and compare the error
 * text. Cases that depend on the process id, the counter or lost privileges report through numeric
 * codes rather than assertions.
 */
#include "store/blob_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/beneath.h"
#include "store_fixture.h"

namespace jeq::store {
namespace {

using jeq::testing::TestDir;

// BLAKE3 digest of zero bytes. Its leading "af" is the shard, so kEmpty + 2 gives the 62-character
// file name.
constexpr const char* kEmpty = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

TEST_F(BlobStoreTest, EmptyBlobAndIdempotentWrite) {
  BlobStore store = open_store();
  auto d = store.write({});
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_EQ(vfs::digest_hex(*d), kEmpty);
  struct stat st;
  ASSERT_EQ(::lstat(dir.at(std::string("blobs/af/") + (kEmpty + 2)).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  // Installing a second file over the first would change the inode, so an equal inode after the
  // second write shows that the blob was left in place.
  ino_t ino = st.st_ino;

  uint64_t before = testing::peek_temporary_counter();
  auto again = store.write({});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *d);
  EXPECT_EQ(testing::peek_temporary_counter(), before);  // no temporary was made
  EXPECT_TRUE(temporaries(dir.at("blobs/af")).empty());
  ASSERT_EQ(::lstat(dir.at(std::string("blobs/af/") + (kEmpty + 2)).c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, ino);

  // The limit is inclusive: a blob of zero bytes passes a limit of zero.
  auto read = store.read(*d, 0);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_TRUE(read->empty());
}

TEST_F(BlobStoreTest, ReadRoundTripAndLimit) {
  BlobStore store = open_store();
  Bytes content = bytes_of("some file content");
  auto d = store.write(content);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(read_file(blob_of(*d)), "some file content");
  // The content is 17 bytes, so a limit of 17 succeeds and a limit of 16 is refused with both
  // numbers in the message.
  uint64_t size = content.size();

  auto exact = store.read(*d, size);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(*exact, content);
  auto unlimited = store.read(*d, vfs::kNoBlobLimit);
  ASSERT_TRUE(unlimited.ok());
  EXPECT_EQ(*unlimited, content);

  auto small = store.read(*d, size - 1);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error().text(), "blob at " + blob_of(*d) + " is " + std::to_string(size) + " bytes; maximum is " +
                                      std::to_string(size - 1));

  // A copy of the handle is the same store; so is the file system's view.
  BlobStore copy = store;
  // The access object exposes its error as a plain text field, unlike the store's text() method.
  auto access = copy.access();
  auto via = access->read(*d, size);
  ASSERT_TRUE(via.ok());
  EXPECT_EQ(*via, content);
  auto refused = access->read(*d, 1);
  ASSERT_FALSE(refused.ok());
  // Both messages differ only in the limit. The store's text is cut at its first semicolon and the
  // new limit is appended, which relies on the test directory's path having no semicolon.
  EXPECT_EQ(refused.error().text, small.error().text().substr(0, small.error().text().find(';')) + "; maximum is 1");
  auto written = access->write(bytes_of("other"));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, vfs::blake3_digest(bytes_of("other")));
}

TEST_F(BlobStoreTest, CorruptionIsReportedNeverRepaired) {
  BlobStore store = open_store();
  auto d = store.write(bytes_of("abcdef"));
  ASSERT_TRUE(d.ok());
  {
    // The replacement has the same length as the original, so a size check cannot notice it and
    // only hashing the content can. The inner scope closes the stream, which flushes the bytes
    // before the store reads them.
    std::ofstream out(blob_of(*d), std::ios::binary | std::ios::trunc);
    out << "abcdeg";
  }
  vfs::Digest bad = vfs::blake3_digest(bytes_of("abcdeg"));
  std::string expected =
      "blob corruption at " + blob_of(*d) + ": expected " + vfs::digest_hex(*d) + ", got " + vfs::digest_hex(bad);
  auto r = store.read(*d, 100);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), expected);
  // Writing the original content again hashes the file already there and reports the mismatch. It
  // does not put the correct bytes back, as the last check shows.
  auto w = store.write(bytes_of("abcdef"));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().text(), expected);
  EXPECT_EQ(read_file(blob_of(*d)), "abcdeg");
}

TEST_F(BlobStoreTest, WrongNodesAtTheBlobName) {
  BlobStore store = open_store();
  Bytes content = bytes_of("node kinds");
  vfs::Digest d = vfs::blake3_digest(content);
  // Opening the store may already have made this directory, so EEXIST counts as success. errno is
  // read only when mkdir has failed.
  ASSERT_EQ(::mkdir(dir.at("blobs").c_str(), 0755) == 0 || errno == EEXIST, true);
  ASSERT_EQ(::mkdir(shard_of(d).c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(blob_of(d).c_str(), 0755), 0);
  auto w = store.write(content);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().text(), "inspect immutable blob at " + blob_of(d) + ": immutable blob path is not a real file");

  ASSERT_EQ(::rmdir(blob_of(d).c_str()), 0);
  // The link target holds exactly the right bytes, so the read can fail only because of the link
  // and not because of a digest mismatch.
  std::ofstream(dir.at("target")) << "node kinds";
  ASSERT_EQ(::symlink(dir.at("target").c_str(), blob_of(d).c_str()), 0);
  auto r = store.read(d, 100);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "open immutable blob at " + blob_of(d) + ": Too many levels of symbolic links (os error 40)");
}

TEST_F(BlobStoreTest, MissingShardCreatesNothing) {
  BlobStore store = open_store();
  vfs::Digest d = vfs::blake3_digest(bytes_of("never written"));
  // The failing step is opening the shard, yet a read names the blob's full path. A write that
  // fails at the shard names the shard instead.
  auto r = store.read(d, 100);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "open blob shard at " + blob_of(d) + ": No such file or directory (os error 2)");
  struct stat st;
  EXPECT_NE(::lstat(shard_of(d).c_str(), &st), 0);
}

// The link leads to a usable directory, so following it would let the write succeed outside the
// blob tree. The refusal shows that the shard itself must be a real directory.
TEST_F(BlobStoreTest, ShardLinkFailsWriteWithShardPath) {
  BlobStore store = open_store();
  Bytes content = bytes_of("linked shard");
  vfs::Digest d = vfs::blake3_digest(content);
  ASSERT_EQ(::mkdir(dir.at("elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.at("elsewhere").c_str(), shard_of(d).c_str()), 0);
  auto w = store.write(content);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().text(), "open blob shard at " + shard_of(d) + ": internal JEQ path is not a real directory");
}

TEST_F(BlobStoreTest, OpenRefusesLinkedRoot) {
  ASSERT_EQ(::mkdir(dir.at("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real", dir.at("blobs").c_str()), 0);
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto s = BlobStore::open(BlobStore::new_directory(dir.path(), host::Fd(fd)));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(),
            "open capability-rooted blob store at " + dir.at("blobs") + ": internal JEQ path is not a real directory");
}

// The counter is process-wide and inherited by a forked child; the child
// pre-makes the names it would use next.
int child_write(const std::string& root, int premade) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto s = BlobStore::open(BlobStore::new_directory(root, host::Fd(fd)));
  if (!s.ok()) return 10;
  Bytes content = bytes_of("temporary names");
  vfs::Digest d = vfs::blake3_digest(content);
  std::string shard = root + "/blobs/" + vfs::digest_hex(d).substr(0, 2);
  ::mkdir(shard.c_str(), 0777);
  // Read in the child just before the names are made. Any store write between here and the write
  // under test would move the counter and the prepared names would no longer collide.
  uint64_t c = testing::peek_temporary_counter();
  for (int i = 0; i < premade; ++i) {
    // This must match the store's own naming exactly. With a different format nothing would
    // collide, and the counter check below would fail.
    std::string name = shard + "/.jeq-blob-" + std::to_string(::getpid()) + "-" + std::to_string(c + i) + ".tmp";
    int t = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (t < 0) return 11;
    ::close(t);
  }
  auto w = s->write(content);
  // With 1024 names taken, the write gives up instead of searching on, and the error names the
  // shard rather than a single temporary.
  if (premade >= 1024) {
    if (w.ok()) return 12;
    if (w.error().text() != "could not allocate a unique temporary blob in " + shard) return 13;
    return 0;
  }
  if (!w.ok()) return 14;
  // With one name taken, the write tries c, finds it in use, and succeeds with c + 1. The counter
  // then stands at c + 2, which is c + premade + 1.
  if (testing::peek_temporary_counter() != c + static_cast<uint64_t>(premade) + 1) return 15;
  auto r = s->read(d, 100);
  if (!r.ok() || *r != content) return 16;
  return 0;
}

TEST_F(BlobStoreTest, TemporaryNamesSkipTakenOnes) {
  for (int premade : {1, 1024}) {
    TestDir root;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child without running destructors or exit handlers, so the child's copy of
    // root cannot clean up the directory that the parent still uses.
    if (pid == 0) ::_exit(child_write(root.path(), premade));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code is meaningful only if the child exited normally, so this has to be checked
    // before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << premade;
  }
}

TEST_F(BlobStoreTest, LargeBlobStreamsThroughVerification) {
  BlobStore store = open_store();
  Bytes big(200000);
  // The bytes follow a pattern modulo 256: index 0 gives 7, index 8 gives 255 and index 9 wraps to
  // 30. The second write then verifies all 200000 bytes against the existing blob.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + 7);
  auto d = store.write(big);
  ASSERT_TRUE(d.ok());
  auto again = store.write(big);
  ASSERT_TRUE(again.ok());
  auto r = store.read(*d, big.size());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, big);
}

}  // namespace
}  // namespace jeq::store

namespace jeq::store {
namespace {

TEST_F(BlobStoreTest, PermissionFaultsAreTypedErrors) {
  // The write below runs without root privileges, so the directories leading to the shard are
  // opened up. Otherwise the failure could come from a parent directory instead of the shard.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  BlobStore store = open_store();
  Bytes content = bytes_of("read-only shard");
  vfs::Digest d = vfs::blake3_digest(content);
  ASSERT_EQ(::chmod(dir.at("blobs").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(shard_of(d).c_str(), 0555), 0);
  // mkdir's mode is reduced by the umask, so chmod sets the exact mode afterwards. Without write
  // permission on the shard, no temporary can be created in it.
  ASSERT_EQ(::chmod(shard_of(d).c_str(), 0555), 0);
  // The writer's own shard: one of another user's is refused before any
  // write is tried.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(shard_of(d).c_str(), 65534, 65534), 0);
  }
  // The lambda answers with small codes for the check that failed. -1 is kept apart, meaning that
  // privileges could not be dropped, and leads to a skip.
  int code = jeq::testing::run_unprivileged([&] {
    auto w = store.write(content);
    if (w.ok()) return 1;
    // getpid is called inside the lambda so that it gives the id of the process doing the write,
    // which is the one in the temporary's name. The counter after it is left open.
    std::string prefix = "create temporary blob at " + shard_of(d) + "/.jeq-blob-" + std::to_string(::getpid()) + "-";
    const std::string& t = w.error().text();
    if (t.rfind(prefix, 0) != 0) return 2;
    if (t.find(".tmp: Permission denied (os error 13)") == std::string::npos) return 3;
    return temporaries(shard_of(d)).empty() ? 0 : 4;
  });
  if (code == -1) GTEST_SKIP() << "cannot drop root privileges here";
  EXPECT_EQ(code, 0);
}

// A shard another user owns (made while the blob root was open to them)
// is never written into: the write is refused naming its owner, and the
// shard is left as it was.
TEST_F(BlobStoreTest, AnotherUsersShardIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes nodes another user owns";
  BlobStore store = open_store();
  Bytes content = bytes_of("theirs");
  vfs::Digest d = vfs::blake3_digest(content);
  ASSERT_EQ(::mkdir(shard_of(d).c_str(), 0777), 0);
  ASSERT_EQ(::chown(shard_of(d).c_str(), 65534, 65534), 0);
  auto w = store.write(content);
  ASSERT_FALSE(w.ok());
  // rfind with position 0 is a prefix test, so the wording after the uid is not fixed here.
  EXPECT_EQ(w.error().text().rfind("open blob shard at " + shard_of(d) + ": owned by uid 65534", 0), 0u)
      << w.error().text();
  EXPECT_TRUE(temporaries(shard_of(d)).empty());
}

// The byte 0xFF cannot occur in UTF-8, so the message shows U+FFFD in its place, encoded as EF BF
// BD.
TEST(BlobStoreErrorText, NonUtf8PathsShowReplacement) {
  EXPECT_EQ(BlobStoreError::no_unique_temporary("/d/\xFF/ab").text(),
            "could not allocate a unique temporary blob in /d/\xEF\xBF\xBD/ab");
}

}  // namespace
}  // namespace jeq::store
