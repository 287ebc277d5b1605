// Running conversions: start, the endings, stop and pause from every
// thread that may ask, errors of the picture handler, progress reports and
// the interrupt callbacks. Pictures are painted through frameinput into a
// real MPEG-4 file, which is read back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/FFmpeg.h"
#include "ffbind/AVCodecStubs.h"
#include "ffbind/AVFormatStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "ffbind/FFLoad.h"
#include "frameinput/FrameInput.h"
#include "platform/MainThread.h"
#include "tests/engine/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using engine::TCustomFFmpeg;
using enginetest::TLogCapture;
using frameinput::TFrameInputAdapter;
using frameinput::TInputFrameInfo;

// Re-exports protected members of TCustomFFmpeg (interrupt callbacks, last read and write times,
// time-outs, output file list, report interval) so the tests can set and inspect them directly; it
// adds no behaviour of its own.
class TCtlEngine : public TCustomFFmpeg {
 public:
  using TCustomFFmpeg::FLastRead;
  using TCustomFFmpeg::FLastWrite;
  using TCustomFFmpeg::Foutput_files;
  using TCustomFFmpeg::FReadCallback;
  using TCustomFFmpeg::FReadTimeout;
  using TCustomFFmpeg::FWriteCallback;
  using TCustomFFmpeg::FWriteTimeout;
  using TCustomFFmpeg::ReportInterval;
};

// What the engine told its owner.
struct TProgress {
  // FileIndex is 0 in interim reports and -1 in the final report of a run, as RunToTheEnd and
  // ProgressAtMostOncePerInterval expect.
  std::int32_t FileIndex, FrameNumber;
  std::int64_t CurrentSize, CurrentDuration, TotalDuration;
  // Stamped with steady_clock when the report arrives, so the spacing between reports can be
  // measured.
  std::chrono::steady_clock::time_point At;
};

// Shared by the engine's handlers, which may run on the conversion thread, and by the test thread.
// Reports is guarded by Lock, and the counters are atomics so the test can poll them while a run
// is under way.
struct TObserved {
  std::mutex Lock;
  std::vector<TProgress> Reports;
  std::atomic<int> Terminations{0};
  std::atomic<bool> NoticeOnMainThread{false};
};

// Paints up to Limit pictures, then ends the input. OnFrame runs inside
// the frame handler (on the main thread unless told otherwise).
struct TPictures {
  // Frames numbered above Limit end the input with AVERROR_EOF. With Limit 12, frames 1 to 12 are
  // painted, which matches the 12 packets and final FrameNumber 12 that RunToTheEnd expects.
  int Limit = 1000;
  // Holds the number of the latest painted frame, not a count. It is atomic because painting may
  // happen on the conversion thread while the test reads it.
  std::atomic<int> Painted{0};
  std::function<void(int frame)> OnFrame;
  TFrameInputAdapter Adapter;

  // When onMainThread is true, the frame handler is run on the main thread. The test must then
  // keep serving the main thread, or the worker waits for its picture forever.
  explicit TPictures(bool onMainThread) {
    Adapter.TriggerEventInMainThread = onMainThread;
    Adapter.OnReadFrameCanvas = [this](TFrameInputAdapter*, platform::TBitmap& canvas, TInputFrameInfo* info) {
      if (info->FrameNumber > Limit) return std::int32_t(AVERROR_EOF);
      // Each byte depends on x, y and the frame number, so consecutive frames differ. The uint8_t
      // cast wraps modulo 256; for frame 2, x 1 and y 0 the byte is 4 + 0 + 16 = 20.
      for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.BytesPerLine(); ++x)
          canvas.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 4 + y + info->FrameNumber * 8);
      Painted = info->FrameNumber;
      // The hook runs after Painted is updated, so a hook stopping at frame 5 already sees Painted
      // as 5. Exceptions thrown by the hook leave the handler, which is what
      // HandlerExceptionEndsTheTask relies on.
      if (OnFrame) OnFrame(info->FrameNumber);
      return std::int32_t(0);
    };
  }
};

// Deleter for unique_ptr. avformat_close_input needs the address of a pointer, so it is given the
// address of its own parameter copy.
struct TInputCloser {
  void operator()(AVFormatContext* ic) const { ff::avformat_close_input(&ic); }
};

// Video packets in a written file; -1 when it cannot be opened.
int CountVideoPackets(const std::string& path) {
  AVFormatContext* raw = nullptr;
  // Returning -1 keeps an unreadable file distinct from a readable file that holds zero video
  // packets.
  if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return -1;
  std::unique_ptr<AVFormatContext, TInputCloser> ic(raw);
  // Stream info must be read before av_find_best_stream can choose the video stream.
  if (ff::avformat_find_stream_info(ic.get(), nullptr) < 0) return -1;
  const int video = ff::av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return -1;
  AVPacket* pkt = ff::av_packet_alloc();
  int count = 0;
  // Reads until end of file or a read error. Packets from other streams are released without being
  // counted, and the single packet is reused throughout.
  while (ff::av_read_frame(ic.get(), pkt) >= 0) {
    if (pkt->stream_index == video) ++count;
    ff::av_packet_unref(pkt);
  }
  ff::av_packet_free(&pkt);
  return count;
}

class ControlTest : public ::testing::Test {
 protected:
  // Runs once before the suite. Every test depends on the ff:: entry points being loaded and on
  // the frameinput format being registered.
  static void SetUpTestSuite() {
    ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::kEncoderLibraries)) << ffbind::FFLoader.LastErrMsg();
    frameinput::RegisterFrameInputFormat();
  }
  void SetUp() override {
    // The directory is named by process id and test name, so concurrent processes and tests never
    // share output files. It is cleared first so leftovers from an earlier run cannot satisfy the
    // file checks.
    FDir = fs::temp_directory_path() / ("ctl_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }

  std::string OutPath(const char* name) const { return (FDir / name).string(); }

  // A task painting 32x32 pictures at 25 per second (paced: in real time)
  // into a video file.
  static void BuildTask(TCtlEngine& e, TPictures& pictures, const std::string& path, bool paced = false,
                        const std::string& codec = "mpeg4") {
    // Each ParseOptions call comes before the file it configures: these options go with the input,
    // and those on the next call go with the output. With -re the input is read at its own rate,
    // 40 ms per frame at 25 per second.
    e.ParseOptions(std::string("-f frameinput ") + (paced ? "-re " : "") +
                   "-input_type canvas -pix_fmt bgr24 -r 25 -s 32x32");
    // The adapter's FileName is the input URL. This is what ties the engine's input to this
    // TPictures.
    ASSERT_GE(e.OpenInput(nullptr, pictures.Adapter.FileName()), 0) << e.LastErrMsg();
    e.ParseOptions("-c:v " + codec + " -r 25 -s 32x32");
    ASSERT_GE(e.OpenOutput(path), 0) << e.LastErrMsg();
  }

  static void Observe(TCtlEngine& e, TObserved& seen) {
    // The unnamed int32 parameter and the two floats are ignored; only the file index, frame
    // number, size and durations are recorded.
    e.OnProgress = [&seen](TCustomFFmpeg*, std::int32_t fileIndex, std::int32_t frameNumber, std::int32_t,
                           float, float, std::int64_t size, std::int64_t duration, std::int64_t total) {
      // Locked because reports may arrive on the conversion thread.
      std::lock_guard guard(seen.Lock);
      seen.Reports.push_back({fileIndex, frameNumber, size, duration, total, std::chrono::steady_clock::now()});
    };
    e.OnTerminate = [&seen](TCustomFFmpeg*) {
      // Records the thread the notice ran on. The tests compare this with whether the run used a
      // worker thread.
      seen.NoticeOnMainThread = platform::IsMainThread();
      ++seen.Terminations;
    };
  }

  // Serves the main thread until the notice has been handled.
  static void AwaitNotice(TObserved& seen) {
    // Keeps running queued main-thread work for up to 60000 ms. The wait has to serve the main
    // thread, because handlers marked for the main thread would otherwise block the worker.
    ASSERT_TRUE(platform::ServeMainThreadUntil([&] { return seen.Terminations > 0; }, 60000));
  }

  // Starts on a worker thread and waits for the notice.
  static void RunThreaded(TCtlEngine& e, TObserved& seen, engine::TThreadPriority priority = engine::tpNormal) {
    // StartConvert(true) returns a thread that has not started yet, and Start sets it running. A
    // null result means the start was refused.
    engine::TConvertThread* thread = e.StartConvert(true, priority);
    ASSERT_NE(thread, nullptr);
    thread->Start();
    AwaitNotice(seen);
  }

  fs::path FDir;
};

// Without both an input and an output, the start fails at once and sets a fatal message. The
// output is checked first, so the case with neither file reports the output message.
TEST_F(ControlTest, TaskWithoutFilesEndsAtStart) {
  struct Case {
    bool withInput, withOutput;
    const char* message;
  };
  const Case cases[] = {
      {true, false, "At least one output file must be specified"},
      {false, true, "At least one input file must be specified"},
      {false, false, "At least one output file must be specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TPictures pictures(false);
    TCtlEngine e;
    TObserved seen;
    Observe(e, seen);
    if (c.withInput) {
      e.ParseOptions("-f frameinput -input_type canvas -pix_fmt bgr24 -r 25 -s 32x32");
      ASSERT_GE(e.OpenInput(nullptr, pictures.Adapter.FileName()), 0) << e.LastErrMsg();
    }
    if (c.withOutput) {
      // An output with no streams: only its presence matters here.
      AVFormatContext* oc = nullptr;
      // The "null" muxer gives a real output context that writes nothing to disk.
      ASSERT_GE(ff::avformat_alloc_output_context2(&oc, nullptr, "null", nullptr), 0);
      e.Foutput_files.emplace_back();
      e.Foutput_files.back().ctx.reset(oc);
    }
    // Null is expected even though a thread was requested; the task ends inside this call with
    // exactly one notice and an emptied output list.
    EXPECT_EQ(e.StartConvert(true), nullptr);
    EXPECT_TRUE(e.FatalException());
    EXPECT_EQ(e.FatalMessage(), c.message);
    EXPECT_TRUE(e.Terminated());
    EXPECT_FALSE(e.Converting());
    EXPECT_EQ(seen.Terminations, 1);
    EXPECT_TRUE(e.Foutput_files.empty());
    // A terminated task never starts again.
    EXPECT_EQ(e.StartConvert(false), nullptr);
    EXPECT_EQ(seen.Terminations, 1);
  }
}

TEST_F(ControlTest, RunToTheEnd) {
  struct Case {
    bool useThread;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.useThread ? "worker thread" : "caller's thread");
    const std::string path = OutPath("run.avi");
    TPictures pictures(true);
    pictures.Limit = 12;
    TCtlEngine e;
    TObserved seen;
    Observe(e, seen);
    BuildTask(e, pictures, path);
    // The notice comes on the thread that ran the conversion.
    const int ownNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    int runNice = ownNice;
    // Wraps the notice Observe installed, so termination counting still happens.
    auto notice = e.OnTerminate;
    e.OnTerminate = [&, notice](TCustomFFmpeg* sender) {
      runNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
      notice(sender);
    };
    if (c.useThread) {
      // tpLower is expected to raise niceness by 5, capped at 19: own nice 0 gives 5, own nice 17
      // gives 19.
      RunThreaded(e, seen, engine::tpLower);
      // Starting twice changes nothing.
      EXPECT_EQ(e.StartConvert(true), nullptr);
    } else {
      // Without a thread, the conversion runs on the caller's thread, and the call returns null
      // only after the run has ended and the notice has been delivered.
      EXPECT_EQ(e.StartConvert(false), nullptr);
    }
    EXPECT_TRUE(e.Terminated());
    EXPECT_TRUE(e.Finished());
    EXPECT_FALSE(e.FatalException()) << e.FatalMessage();
    EXPECT_EQ(seen.Terminations, 1);
    EXPECT_EQ(seen.NoticeOnMainThread, !c.useThread);
    EXPECT_EQ(runNice, c.useThread ? std::min(ownNice + 5, 19) : ownNice);
    EXPECT_EQ(CountVideoPackets(path), 12);
    ASSERT_FALSE(seen.Reports.empty());
    const TProgress& last = seen.Reports.back();
    EXPECT_EQ(last.FileIndex, -1);
    EXPECT_EQ(last.FrameNumber, 12);
    EXPECT_EQ(last.CurrentSize, static_cast<std::int64_t>(fs::file_size(path)));
    // 12 frames at 25 per second last 12 × 40000 µs = 480000 µs, and the tolerance is one frame.
    EXPECT_NEAR(last.CurrentDuration, 480000, 40000);
  }
}

TEST_F(ControlTest, StopEndsTheRunWithAPlayableFile) {
  enum TWhere { wFrameHandler, wProgressHandler, wMainThread };
  struct Case {
    const char* name;
    TWhere where;
    bool wait;
  };
  const Case cases[] = {
      // The main thread paints the picture the worker waits for.
      {"frame handler, no wait", wFrameHandler, false},
      // On the conversion thread a waiting stop cannot wait for itself.
      {"progress handler, waiting", wProgressHandler, true},
      // The worker needs the main thread while the main thread waits.
      {"main thread, waiting", wMainThread, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = OutPath("stop.avi");
    TPictures pictures(true);
    TCtlEngine e;
    TObserved seen;
    Observe(e, seen);
    BuildTask(e, pictures, path);
    // An interval of 0 reports after every step, so the progress handler sees frame 5 promptly.
    e.ReportInterval = 0;
    std::atomic<bool> stopped{false};
    if (c.where == wFrameHandler) {
      pictures.OnFrame = [&](int frame) {
        // The exchange makes sure Stop is called only once, even if the handler runs again before
        // the stop takes effect.
        if (frame == 5 && !stopped.exchange(true)) e.Stop(c.wait);
      };
    } else if (c.where == wProgressHandler) {
      auto report = e.OnProgress;
      e.OnProgress = [&, report](TCustomFFmpeg* sender, std::int32_t fileIndex, std::int32_t frameNumber,
                                 std::int32_t fps, float q, float rate, std::int64_t size, std::int64_t duration,
                                 std::int64_t total) {
        report(sender, fileIndex, frameNumber, fps, q, rate, size, duration, total);
        if (frameNumber >= 5 && !stopped.exchange(true)) e.Stop(c.wait);
      };
    }
    engine::TConvertThread* thread = e.StartConvert(true);
    ASSERT_NE(thread, nullptr);
    thread->Start();
    // A second start while a run is under way returns null.
    EXPECT_EQ(e.StartConvert(true), nullptr);  // already converting
    if (c.where == wMainThread) {
      // The main thread must keep painting until frame 5 exists, because these pictures are
      // painted on it.
      ASSERT_TRUE(platform::ServeMainThreadUntil([&] { return pictures.Painted >= 5; }, 60000));
      e.Stop(true);
      // The waiting stop returns after the notice.
      EXPECT_TRUE(e.Terminated());
    }
    AwaitNotice(seen);
    EXPECT_FALSE(e.Finished());
    EXPECT_FALSE(e.FatalException()) << e.FatalMessage();
    EXPECT_EQ(seen.Terminations, 1);
    // A count far below the 1000-picture limit shows that the stop ended the run early.
    EXPECT_LT(pictures.Painted, 100);
    const int packets = CountVideoPackets(path);
    // At least 4 packets shows that the frames before the stop were written and the file was
    // closed readably. At most Painted holds because unpainted frames cannot be encoded.
    EXPECT_GE(packets, 4);
    EXPECT_LE(packets, pictures.Painted);
  }
}

TEST_F(ControlTest, PauseHoldsTheRun) {
  struct Case {
    const char* name;
    bool resume;  // else a waiting stop ends the pause
  };
  for (const Case& c : {Case{"resume", true}, Case{"stop while paused", false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = OutPath("pause.avi");
    // Here the frame handler runs on the conversion thread, so Pause is called from that thread.
    TPictures pictures(false);
    pictures.Limit = 20;
    std::atomic<bool> pausedOnce{false};
    TCtlEngine e;
    TObserved seen;
    Observe(e, seen);
    // Pacing spreads the 20 frames over about 0.8 s, leaving time to observe the pause.
    BuildTask(e, pictures, path, true);
    pictures.OnFrame = [&](int frame) {
      if (frame == 5 && !pausedOnce.exchange(true)) {
        e.Pause();
        e.Pause();  // already paused: nothing more
      }
    };
    engine::TConvertThread* thread = e.StartConvert(true);
    ASSERT_NE(thread, nullptr);
    thread->Start();
    ASSERT_TRUE(platform::ServeMainThreadUntil([&] { return pausedOnce.load(); }, 60000));
    // The round that was under way may still read one more picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Painted is sampled after a 100 ms settle and again 300 ms later. At 25 per second an
    // unpaused run would paint about 7 more frames in that time.
    const int held = pictures.Painted;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pictures.Painted, held);
    // Frame 5 plus at most the one picture the round under way may still read.
    EXPECT_LE(held, 6);
    EXPECT_TRUE(e.Paused());
    EXPECT_FALSE(e.Terminated());
    if (c.resume) {
      e.Resume();
      AwaitNotice(seen);
      EXPECT_TRUE(e.Finished());
      EXPECT_EQ(CountVideoPackets(path), 20);
    } else {
      e.Stop(true);
      EXPECT_TRUE(e.Terminated());
      EXPECT_FALSE(e.Finished());
      // A stop during the pause writes exactly the frames painted before it.
      EXPECT_EQ(CountVideoPackets(path), held);
    }
    EXPECT_FALSE(e.FatalException()) << e.FatalMessage();
    EXPECT_EQ(seen.Terminations, 1);
  }
}

TEST_F(ControlTest, HandlerExceptionEndsTheTask) {
  struct Case {
    const char* file;
    const char* codec;
    int throwAt;
    bool outOfMemory;  // else a plain error with its own text
    const char* message;
    bool fileKept;  // else nothing was written and the file is gone
  };
  const Case cases[] = {
      // Raw pictures have no header: nothing is written before the first.
      {"first.yuv", "rawvideo", 1, false, "picture source lost", false},
      {"later.avi", "mpeg4", 4, false, "picture source lost", true},
      {"memory.avi", "mpeg4", 4, true, "Out of memory", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = OutPath(c.file);
    TPictures pictures(true);
    pictures.OnFrame = [&](int frame) {
      if (frame != c.throwAt) return;
      // bad_alloc is expected to surface as "Out of memory", while other exceptions keep their own
      // text.
      if (c.outOfMemory) throw std::bad_alloc();
      throw std::runtime_error("picture source lost");
    };
    TCtlEngine e;
    TObserved seen;
    Observe(e, seen);
    BuildTask(e, pictures, path, false, c.codec);
    RunThreaded(e, seen);
    EXPECT_TRUE(e.FatalException());
    EXPECT_EQ(e.FatalMessage(), c.message);
    EXPECT_FALSE(e.Finished());
    EXPECT_EQ(seen.Terminations, 1);
    // On a mismatch, the file size is streamed into the failure message.
    EXPECT_EQ(fs::exists(path), c.fileKept) << (fs::exists(path) ? fs::file_size(path) : 0);
  }
}

TEST_F(ControlTest, ProgressAtMostOncePerInterval) {
  const std::string path = OutPath("progress.avi");
  TPictures pictures(true);
  pictures.Limit = 15;  // 0.6 s in real time
  TCtlEngine e;
  TObserved seen;
  Observe(e, seen);
  BuildTask(e, pictures, path, true);
  // 150000 here corresponds to the 150 ms used in the checks below, so the interval is in
  // microseconds.
  e.ReportInterval = 150000;
  const auto started = std::chrono::steady_clock::now();
  RunThreaded(e, seen);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(e.Finished()) << e.FatalMessage();
  ASSERT_GE(seen.Reports.size(), 2u);
  const std::vector<TProgress>& r = seen.Reports;
  // The loop checks every report except the last. Interim reports carry FileIndex 0 and must
  // honour the interval; the final report is exempt.
  for (std::size_t i = 0; i + 1 < r.size(); ++i) {
    EXPECT_EQ(r[i].FileIndex, 0);
    if (i > 0) {
      // Spacing is checked against 100 ms rather than 150 ms, which leaves 50 ms of margin for
      // timing.
      EXPECT_GE(r[i].At - r[i - 1].At, std::chrono::milliseconds(100));
    }
    EXPECT_LE(r[i].FrameNumber, r[i + 1].FrameNumber);
  }
  // Interim reports are bounded by elapsed / 150 ms + 1. For example, 0.7 s elapsed allows at most
  // 5.
  EXPECT_LE(r.size() - 1, static_cast<std::size_t>(elapsed / std::chrono::milliseconds(150)) + 1);
  EXPECT_EQ(r.back().FileIndex, -1);
  EXPECT_EQ(r.back().FrameNumber, 15);
  // The final report's total equals the engine's OutputDuration.
  EXPECT_EQ(r.back().TotalDuration, e.OutputDuration());
}

TEST_F(ControlTest, CancelBeforeStartDeliversTheNotice) {
  TPictures pictures(true);
  TCtlEngine e;
  TObserved seen;
  Observe(e, seen);
  BuildTask(e, pictures, OutPath("never.avi"));
  // The notice is expected to have arrived by the time Cancel(true) returns, and from a thread
  // other than the main thread.
  e.Cancel(true);
  EXPECT_TRUE(e.Terminated());
  EXPECT_EQ(seen.Terminations, 1);
  EXPECT_FALSE(seen.NoticeOnMainThread);
  EXPECT_FALSE(e.FatalException());
  EXPECT_EQ(e.StartConvert(true), nullptr);
  e.Cancel(true);  // terminated: left alone
  EXPECT_EQ(seen.Terminations, 1);
}

TEST(CodecRegistryTest, ClosesWhatIsStillOpen) {
  engine::TCodecRegistry<int> registry;
  int a = 1, b = 2, c = 3, stranger = 4;
  registry.Add(&a);
  registry.Add(&b);
  registry.Add(&c);
  // Remove unregisters an item without closing it.
  registry.Remove(&b);         // closed by its owner
  registry.Remove(&stranger);  // never registered: nothing happens
  std::vector<int> closed;
  registry.CloseAll([&](int& item) { closed.push_back(item); });
  // CloseAll visits the remaining items newest first and leaves the registry empty.
  EXPECT_EQ(closed, (std::vector<int>{3, 1}));  // newest first
  EXPECT_TRUE(registry.Empty());
  // A second CloseAll on the empty registry visits nothing, so the count stays at 2.
  registry.CloseAll([&](int& item) { closed.push_back(item); });
  EXPECT_EQ(closed.size(), 2u);
}

// Four threads each add 500 items, splitting them between two registries, and remove every fifth
// item right after adding it. CloseAll then increments each remaining item once. Removed items
// must stay 0 and all others must be 1; a lost or doubled registration would show up as 0 or 2.
TEST(CodecRegistryTest, EnginesRegisterFromManyThreads) {
  constexpr int kThreads = 4, kItems = 500;
  std::vector<int> items(kThreads * kItems);
  engine::TCodecRegistry<int> encoders, decoders;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        int* item = &items[t * kItems + i];
        (i % 2 ? encoders : decoders).Add(item);
        if (i % 5 == 0) (i % 2 ? encoders : decoders).Remove(item);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (engine::TCodecRegistry<int>* registry : {&encoders, &decoders})
    registry->CloseAll([](int& item) { ++item; });
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(items[t * kItems + i], i % 5 == 0 ? 0 : 1) << t << ":" << i;
}

TEST_F(ControlTest, InterruptCallbacks) {
  TLogCapture log;
  // av_gettime is in microseconds, so now - 2000000 means an operation that started 2 s ago.
  const std::int64_t now = ff::av_gettime();
  struct Case {
    const char* name;
    bool write;
    // INT64_MAX marks that no read or write is in progress.
    std::int64_t started;  // INT64_MAX: idle
    std::int32_t timeoutMs;
    bool broken;
    int result;
    const char* logged;  // nullptr: nothing
  };
  // For "read too long", 2 s have passed against a 1000 ms limit, so the callback returns 1 and
  // logs. A time-out of 0 means no limit, so only a stop can cut such an operation.
  const Case cases[] = {
      {"read idle", false, INT64_MAX, 1, false, 0, nullptr},
      {"read in time", false, now, 30000, false, 0, nullptr},
      {"read too long", false, now - 2000000, 1000, false, 1, "connecting/reading timeout"},
      {"read no limit", false, now - 2000000, 0, false, 0, nullptr},
      {"read stopped", false, INT64_MAX, 0, true, 1, "reading/writing broken"},
      {"write idle", true, INT64_MAX, 1, false, 0, nullptr},
      {"write too long", true, now - 2000000, 1000, false, 1, "connecting/writing timeout"},
      // A stopped run still writes its trailer; only a stuck write is cut.
      {"write stopped", true, now, 30000, true, 0, nullptr},
      {"write stopped, stuck", true, now - 2000000, 0, true, 1, "reading/writing broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCtlEngine e;
    // Stop(false) on an engine that never started marks it as broken for the callbacks.
    if (c.broken) e.Stop(false);
    const std::string before = log.Text();
    AVIOInterruptCB& cb = c.write ? e.FWriteCallback : e.FReadCallback;
    (c.write ? e.FLastWrite : e.FLastRead) = c.started;
    (c.write ? e.FWriteTimeout : e.FReadTimeout) = c.timeoutMs;
    // Each callback receives the engine itself as its opaque pointer.
    EXPECT_EQ(cb.opaque, &e);
    EXPECT_EQ(cb.callback(cb.opaque), c.result);
    // Only the text added during this case is compared, because the log capture spans all the
    // cases.
    const std::string added = log.Text().substr(before.size());
    EXPECT_EQ(added, c.logged ? std::string(c.logged) + "\n" : "");
  }
}

// A peer that accepts the connection and never sends a byte.
class TSilentServer {
 public:
  // Port 0 (the zeroed sin_port) lets the kernel choose a free port, which getsockname reads back.
  // The kernel completes connections into the listen backlog without any accept call, so a client
  // connects but never receives a byte.
  TSilentServer() {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(FSocket, 4);
    socklen_t len = sizeof addr;
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
  }
  // Closing the listening socket frees the port when the server goes out of scope.
  ~TSilentServer() { ::close(FSocket); }
  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(FPort); }

 private:
  int FSocket = -1;
  int FPort = 0;
};

TEST_F(ControlTest, StalledReadIsCut) {
  struct Case {
    const char* name;
    std::int32_t timeoutMs;
    bool stop;  // a stop from another thread instead of the time-out
    const char* logged;
  };
  const Case cases[] = {
      {"time-out", 300, false, "connecting/reading timeout"},
      {"stop", 0, true, "reading/writing broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLogCapture log;
    TSilentServer server;
    TCtlEngine e;
    // A 300 ms time-out cuts the read. In the stop case the limit is 0, so only the stop can end
    // the read.
    e.FReadTimeout = c.timeoutMs;
    std::thread stopper;
    if (c.stop) {
      // The stop comes from another thread after 200 ms, while OpenInput is blocked waiting for
      // data from the silent peer.
      stopper = std::thread([&e] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        e.Stop(false);
      });
    }
    // Fixing the format skips probing, but the demuxer still has to read from the socket.
    e.ParseOptions("-f mpegts");
    // Opening is expected to fail with a negative result once the read is cut.
    EXPECT_LT(e.OpenInput(nullptr, server.Url()), 0);
    // Joined before the log is checked, so the stopper thread never outlives the engine it uses.
    if (stopper.joinable()) stopper.join();
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
  }
}

}  // namespace
