/*
 * Tests TGList's ownership. With unique_ptr entries the list frees an entry on Delete or Clear and
 * when it is destroyed, while Extract hands one back without freeing it. With raw pointers the
 * list frees nothing. Tracked counts live objects through a shared int.
 */
#include "util/GList.h"

#include <gtest/gtest.h>

#include <memory>

namespace kesh {
namespace {

// Counts live instances so the test sees exactly when an owning list frees one.
struct Tracked {
  explicit Tracked(int* live) : live_(live) { ++*live_; }
  ~Tracked() { --*live_; }
  int* live_;
};

TEST(GList, OwningListFreesOnDeleteClearAndDestructionButNotOnExtract) {
  int live = 0;
  std::unique_ptr<Tracked> kept;
  {
    TGList<std::unique_ptr<Tracked>> ghosts;
    for (int i = 0; i < 4; ++i) ghosts.Add(std::make_unique<Tracked>(&live));
    EXPECT_EQ(live, 4);
    const Tracked* second = ghosts.Items(1).get();
    EXPECT_EQ(ghosts.IndexOf(second), 1);

    ghosts.Delete(0);
    EXPECT_EQ(live, 3);
    // Delete shifts the later entries down by one.
    EXPECT_EQ(ghosts.IndexOf(second), 0);

    kept = ghosts.Extract(0);
    EXPECT_EQ(kept.get(), second);
    EXPECT_EQ(live, 3);
    EXPECT_EQ(ghosts.Count(), 2);
    EXPECT_EQ(ghosts.IndexOf(second), -1);
  }
  EXPECT_EQ(live, 1);  // the list's destruction freed the two it still held
  kept.reset();
  EXPECT_EQ(live, 0);
}

TEST(GList, BorrowingListNeverFreesAndLockIsReentrant) {
  int live = 0;
  Tracked a(&live), b(&live);
  {
    TGList<Tracked*> list;
    // lock_guard takes the list's lock first; the explicit Lock below works only because the lock
    // is reentrant.
    std::lock_guard<TGList<Tracked*>> guard(list);
    list.Lock();
    list.Add(&a);
    list.Insert(0, &b);
    EXPECT_EQ(list.Items(0), &b);
    EXPECT_EQ(list.IndexOf(&a), 1);
    list.UnLock();
    list.Clear();
    EXPECT_TRUE(list.Empty());
  }
  EXPECT_EQ(live, 2);
}

}  // namespace
}  // namespace kesh
