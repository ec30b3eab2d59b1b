/*
 * Builds a million nested lists inside 1000 nested dicts, then clones, sizes and releases them on
 * a thread with a 256 KiB stack, where one native call frame per level would overflow.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "interp/value/tesk_object.h"

namespace jeq::interp {
namespace {

// Deep trees from another process must not exhaust a small native stack.
void* deep_tree_work(void* arg) {
  auto* ok = static_cast<bool*>(arg);
  TeskObject nested = TeskObject::none();
  for (int i = 0; i < 1000000; ++i) {
    std::vector<TeskObject> one;
    one.push_back(std::move(nested));
    nested = TeskObject::list(std::move(one));
  }
  // Dicts and class attributes nest too.
  for (int i = 0; i < 1000; ++i) {
    std::vector<TeskPair> p;
    p.push_back(TeskPair{TeskObject::string("k"), std::move(nested)});
    nested = TeskObject::dict(std::move(p));
  }
  TeskObject copy = nested.clone();
  // A million lists plus the innermost none give 72 * 1000001, and each dict level adds 72 for
  // itself and 73 for its key.
  const uint64_t size = tree_estimated_size(copy);
  *ok = size == 72u * 1000001 + 1000u * (72 + 73);
  // Both trees are released here, while the small stack still applies.
  nested = TeskObject::none();
  copy = TeskObject::none();
  return nullptr;
}

TEST(TeskObject, DeepTreesCopyAndReleaseOnASmallStack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  bool ok = false;
  ASSERT_EQ(pthread_create(&thread, &attr, deep_tree_work, &ok), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace jeq::interp
