// Loading pictures ahead on helper threads: what the caller gets, in which
// order, and how many decode at once. The decoder here makes a picture
// whose colour tells its index, and can hold each call until a second one
// runs beside it.
#include "app/PictureLoadAhead.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/ThreadStart.h"

namespace {

using app::TPictureLoadAhead;

// The picture the decoders here make: its colour tells its index.
QImage Numbered(std::size_t index, const app::TDecodeSizeRule& sizeFor) {
  QImage picture(sizeFor(QSize(8, 8)), QImage::Format_RGB32);
  picture.fill(QColor(static_cast<int>(index) * 10, 0, 0));
  return picture;
}

class TCountingDecoder {
 public:
  // When set, each call but the first picture's waits, up to 0.3 s, until
  // another one runs.
  bool WaitForCompany = false;
  std::size_t Damaged = SIZE_MAX;

  app::TPictureDecoder Decoder() {
    return [this](std::size_t index, const app::TDecodeSizeRule& sizeFor) { return Decode(index, sizeFor); };
  }
  int MostAtOnce() const { return FMostAtOnce; }
  std::map<std::size_t, int> Calls() {
    std::lock_guard guard(FLock);
    return FCalls;
  }

 private:
  QImage Decode(std::size_t index, const app::TDecodeSizeRule& sizeFor) {
    {
      std::unique_lock lock(FLock);
      ++FCalls[index];
      ++FRunning;
      FMostAtOnce = std::max(FMostAtOnce.load(), FRunning);
      FChanged.notify_all();
      if (WaitForCompany && index > 0)
        FChanged.wait_for(lock, std::chrono::milliseconds(300), [this] { return FRunning > 1; });
      --FRunning;
    }
    if (index == Damaged) throw std::runtime_error("picture " + std::to_string(index) + " is damaged");
    return Numbered(index, sizeFor);
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::map<std::size_t, int> FCalls;
  int FRunning = 0;
  std::atomic<int> FMostAtOnce = 0;
};

int IndexOf(const QImage& picture) { return picture.pixelColor(0, 0).red() / 10; }

const app::TDecodeSizeRule kFull = [](QSize full) { return full; };

TEST(PictureLoadAheadTest, TwoPicturesDecodeAtOnceAndComeInOrderEachDecodedOnce) {
  TCountingDecoder decoder;
  decoder.WaitForCompany = true;
  {
    TPictureLoadAhead ahead(decoder.Decoder(), 6);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(IndexOf(ahead.Take(i, kFull)), static_cast<int>(i));
    // The closing frame asks for the last one again.
    EXPECT_EQ(IndexOf(ahead.Take(5, kFull)), 5);
  }
  EXPECT_EQ(decoder.MostAtOnce(), 2);
  const std::map<std::size_t, int> once{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}};
  EXPECT_EQ(decoder.Calls(), once);
}

TEST(PictureLoadAheadTest, FailuresStayWithTheirPictureAndJumpsDropWhatWasAhead) {
  TCountingDecoder decoder;
  decoder.Damaged = 2;
  TPictureLoadAhead ahead(decoder.Decoder(), 8);
  EXPECT_EQ(IndexOf(ahead.Take(0, kFull)), 0);
  EXPECT_EQ(IndexOf(ahead.Take(1, kFull)), 1);
  try {
    ahead.Take(2, kFull);
    ADD_FAILURE() << "the damaged picture came";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "picture 2 is damaged");
  }
  // A picture further on than those loading ahead, then back to one before.
  EXPECT_EQ(IndexOf(ahead.Take(6, kFull)), 6);
  EXPECT_EQ(IndexOf(ahead.Take(7, kFull)), 7);
  EXPECT_EQ(IndexOf(ahead.Take(4, kFull)), 4);
}

TEST(PictureLoadAheadTest, ASlowPictureLetsTheOtherHelperGoOnUpToTheLimit) {
  // Picture 1 decodes until 2 and 3 are done (or 2 s pass): asked for 1,
  // the helpers go kAhead beyond it and no further.
  static_assert(TPictureLoadAhead::kAhead == 2);
  std::mutex lock;
  std::condition_variable changed;
  std::set<std::size_t> done;
  bool othersCame = false;
  std::size_t furthestStarted = 0, furthestWhenOneEnded = 0;
  const app::TPictureDecoder decoder = [&](std::size_t index, const app::TDecodeSizeRule& sizeFor) {
    std::unique_lock guard(lock);
    furthestStarted = std::max(furthestStarted, index);
    if (index == 1) {
      othersCame = changed.wait_for(guard, std::chrono::seconds(2), [&] { return done.size() >= 3; });
      furthestWhenOneEnded = furthestStarted;
    }
    done.insert(index);
    changed.notify_all();
    return Numbered(index, sizeFor);
  };
  TPictureLoadAhead ahead(decoder, 9);
  EXPECT_EQ(IndexOf(ahead.Take(0, kFull)), 0);
  EXPECT_EQ(IndexOf(ahead.Take(1, kFull)), 1);
  {
    std::lock_guard guard(lock);
    EXPECT_TRUE(othersCame);
    EXPECT_EQ(furthestWhenOneEnded, 3u);
  }
  for (std::size_t i = 2; i < 9; ++i) EXPECT_EQ(IndexOf(ahead.Take(i, kFull)), static_cast<int>(i));
}

TEST(PictureLoadAheadTest, PhotosDecodedWholeDecodeBesideEachOtherOnlyWithinTheBudget) {
  // 1 and 2 each hold 60 % of the budget while they decode: never both at
  // once. 4 and 5 each hold 40 %: they may, and 4 waits up to 2 s for 5.
  constexpr std::size_t kBudget = TPictureLoadAhead::kWholePhotoBudget;
  const std::map<std::size_t, std::size_t> held{{1, kBudget / 10 * 6}, {2, kBudget / 10 * 6},
                                                {4, kBudget / 10 * 4}, {5, kBudget / 10 * 4}};
  const auto heldBy = [&](std::size_t index) { return held.count(index) ? held.at(index) : 0; };
  std::mutex lock;
  std::condition_variable changed;
  std::set<std::size_t> running;
  bool oneAndTwoMet = false, fourAndFiveMet = false;
  const app::TPictureDecoder decoder = [&](std::size_t index, const app::TDecodeSizeRule& sizeFor) {
    std::unique_lock guard(lock);
    running.insert(index);
    oneAndTwoMet = oneAndTwoMet || (running.count(1) && running.count(2));
    fourAndFiveMet = fourAndFiveMet || (running.count(4) && running.count(5));
    changed.notify_all();
    if (index == 1 || index == 2) changed.wait_for(guard, std::chrono::milliseconds(50), [] { return false; });
    if (index == 4) changed.wait_for(guard, std::chrono::seconds(2), [&] { return fourAndFiveMet; });
    running.erase(index);
    return Numbered(index, sizeFor);
  };
  {
    TPictureLoadAhead ahead(decoder, 7, heldBy);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(IndexOf(ahead.Take(i, kFull)), static_cast<int>(i));
  }
  EXPECT_FALSE(oneAndTwoMet);
  EXPECT_TRUE(fourAndFiveMet);
}

TEST(PictureLoadAheadTest, APhotoDecodedWholeIsAskedForFurtherAhead) {
  // Picture 4 holds its whole photo while it decodes: asked for picture 1
  // (or 0), the helpers start it beyond the usual limit of 2 ahead, but not
  // 5, an ordinary picture. Picture 1 decodes until 4 has started (or 2 s
  // pass).
  static_assert(TPictureLoadAhead::kAhead == 2 && TPictureLoadAhead::kWholePhotoAhead == 2);
  std::mutex lock;
  std::condition_variable changed;
  std::set<std::size_t> started;
  std::set<std::size_t> startedWhileOneRan;
  const app::TPictureDecoder decoder = [&](std::size_t index, const app::TDecodeSizeRule& sizeFor) {
    std::unique_lock guard(lock);
    started.insert(index);
    changed.notify_all();
    if (index == 1) {
      changed.wait_for(guard, std::chrono::seconds(2), [&] { return started.count(4) > 0; });
      startedWhileOneRan = started;
    }
    return Numbered(index, sizeFor);
  };
  TPictureLoadAhead ahead(decoder, 8, [](std::size_t index) { return index == 4 ? std::size_t(1) << 20 : 0; });
  EXPECT_EQ(IndexOf(ahead.Take(0, kFull)), 0);
  EXPECT_EQ(IndexOf(ahead.Take(1, kFull)), 1);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(startedWhileOneRan.count(4), 1u);
    EXPECT_EQ(startedWhileOneRan.count(5), 0u);
  }
  for (std::size_t i = 2; i < 8; ++i) EXPECT_EQ(IndexOf(ahead.Take(i, kFull)), static_cast<int>(i));
}

TEST(PictureLoadAheadTest, RefusedHelpersLeaveTheLoadingToTheCallerOrToTheOneThatStarted) {
  struct TCase {
    const char* name;
    int threadsAllowed;
    int mostAtOnce;
  } cases[] = {{"none", 0, 1}, {"one", 1, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> started = 0;
    platform::SetThreadStartFault([&](platform::TThreadRole role) {
      return role == platform::TThreadRole::PictureLoad && started++ >= c.threadsAllowed;
    });
    TCountingDecoder decoder;
    {
      TPictureLoadAhead ahead(decoder.Decoder(), 5);
      for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(IndexOf(ahead.Take(i, kFull)), static_cast<int>(i));
    }
    platform::SetThreadStartFault(nullptr);
    EXPECT_EQ(decoder.MostAtOnce(), c.mostAtOnce);
    EXPECT_EQ(decoder.Calls().size(), 5u);
  }
}

}  // namespace
