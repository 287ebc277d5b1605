// Running tasks: termination events in order and on the main thread, with
// worker threads and on the caller's thread, stopping, pausing, progress,
// and the busy guard around a run.
#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <set>
#include <stdexcept>

#include "ffbind/AVCodecStubs.h"
#include "ffbind/AVFormatStubs.h"
#include "tests/encoder/EncoderFixture.h"

namespace encodertest {
namespace {

using EncoderRunTest = EncoderTest;

// Video packets of a written file.
int VideoPackets(const std::string& file) {
  // Opens the written file with libavformat and reads it packet by packet, counting only packets
  // whose stream is video. Returns -1 if the file cannot be opened.
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, file.c_str(), nullptr, nullptr) < 0) return -1;
  int packets = 0;
  AVPacket* pkt = ff::av_packet_alloc();
  while (ff::av_read_frame(ic, pkt) >= 0) {
    if (ic->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++packets;
    // Each packet is unreferenced after use so the same packet object can be reused on the next
    // read.
    ff::av_packet_unref(pkt);
  }
  ff::av_packet_free(&pkt);
  ff::avformat_close_input(&ic);
  return packets;
}

TEST_F(EncoderRunTest, OneTaskOnAWorkerReportsItselfThenTheEnd) {
  ASSERT_EQ(AddPictureTask(4, "one"), 0);
  std::vector<encoder::TProgressInfo> progress;
  Encoder.OnProgress = [&](void*, const encoder::TProgressInfo* info) {
    EXPECT_TRUE(platform::IsMainThread());
    progress.push_back(*info);
  };
  // The interval is given in milliseconds. The FFmpeg object below reports it in microseconds: 250
  // × 1000 = 250000.
  Encoder.SetProgressInterval(250);
  Encoder.Start(1);
  EXPECT_TRUE(Encoder.Working());
  EXPECT_EQ(Encoder.FFmpegs(0)->ReportIntervalMicroseconds(), 250000);
  ASSERT_TRUE(WaitForFinalEvent());

  // Exactly two events are expected: the task's own event (index 0), then the final event with
  // index -1.
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(Events[0].Info.TaskIndex, 0);
  EXPECT_TRUE(Events[0].Info.Finished);
  EXPECT_FALSE(Events[0].Info.Exception) << Events[0].Info.ExceptionMsg;
  EXPECT_EQ(Events[1].Info.TaskIndex, -1);
  EXPECT_TRUE(Events[1].Info.Finished);
  EXPECT_FALSE(Events[1].Info.Exception);
  EXPECT_TRUE(Events[0].OnMainThread && Events[1].OnMainThread);
  EXPECT_TRUE(Encoder.Terminated());
  // Working() stays true after the run has terminated. Later tests show it only falls after
  // ClearTasks.
  EXPECT_TRUE(Encoder.Working());

  // The last report always comes and carries file index -1.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().TaskIndex, 0);
  EXPECT_EQ(progress.back().FileIndex, -1);
  // The last report counts all four pictures of the task.
  EXPECT_EQ(progress.back().FrameNumber, 4);
  EXPECT_EQ(VideoPackets(OutputName("one")), 4);
}

TEST_F(EncoderRunTest, ThreeTasksOnTwoThreadsStartTheThirdWhenOneEnds) {
  std::atomic<bool> thirdStartedAfterAnEnd{false};
  ASSERT_EQ(AddPictureTask(6, "a"), 0);
  ASSERT_EQ(AddPictureTask(3, "b"), 1);
  // At the third task's first frame, the handler records whether either worker's FFmpeg had
  // already terminated. With two threads, that must be so.
  ASSERT_EQ(AddPictureTask(3, "c", [this, &thirdStartedAfterAnEnd](int frame) {
              if (frame == 1)
                thirdStartedAfterAnEnd = Encoder.FFmpegs(0)->Terminated() || Encoder.FFmpegs(1)->Terminated();
            }),
            2);
  Encoder.Start(2);
  ASSERT_TRUE(WaitForFinalEvent());

  ASSERT_EQ(Events.size(), 4u);
  std::set<int> tasks;
  // The three task events may arrive in any order, so they are compared as a set. The final event
  // is checked separately as the fourth.
  for (std::size_t i = 0; i < 3; ++i) {
    tasks.insert(Events[i].Info.TaskIndex);
    EXPECT_TRUE(Events[i].Info.Finished) << Events[i].Info.ExceptionMsg;
  }
  EXPECT_EQ(tasks, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(Events[3].Info.TaskIndex, -1);
  EXPECT_TRUE(thirdStartedAfterAnEnd);
  for (const char* name : {"a", "b", "c"}) EXPECT_GT(VideoPackets(OutputName(name)), 0) << name;
}

TEST_F(EncoderRunTest, StartWithoutThreadsReturnsAfterEveryEvent) {
  ASSERT_EQ(AddPictureTask(3, "x"), 0);
  ASSERT_EQ(AddPictureTask(2, "y"), 1);
  // With zero threads, the tasks run on the calling thread. Every event has already been delivered
  // when Start returns, so there is nothing to wait for.
  Encoder.Start(0);
  ASSERT_EQ(Events.size(), 3u);
  EXPECT_EQ(Events[0].Info.TaskIndex, 0);
  EXPECT_EQ(Events[1].Info.TaskIndex, 1);
  EXPECT_EQ(Events[2].Info.TaskIndex, -1);
  for (const TEvent& e : Events) {
    EXPECT_TRUE(e.Info.Finished);
    EXPECT_TRUE(e.OnMainThread);
  }
  EXPECT_TRUE(Encoder.Terminated());
  EXPECT_EQ(VideoPackets(OutputName("y")), 2);
}

TEST_F(EncoderRunTest, NonWaitingStopFromTheFrameHandlerEndsTheRun) {
  // The same stop is tried once with a worker thread and once on the caller's thread.
  for (int threads : {1, 0}) {
    SCOPED_TRACE(threads);
    Events.clear();
    Encoder.ClearTasks();
    // The second task never starts: it reports without running.
    ASSERT_EQ(AddPictureTask(1000, "stopped" + std::to_string(threads), [this](int frame) {
                // A non-waiting stop from inside the frame handler, at frame 3 of a 1000-frame
                // source.
                if (frame == 3) Encoder.Stop(false);
              }),
              0);
    ASSERT_EQ(AddPictureTask(3, "never" + std::to_string(threads)), 1);
    Encoder.Start(threads);
    ASSERT_TRUE(WaitForFinalEvent());
    ASSERT_EQ(Events.size(), 3u);
    // The two task events carry indices 0 and 1 in either order, hence the sum of 1.
    EXPECT_EQ(Events[0].Info.TaskIndex + Events[1].Info.TaskIndex, 1);
    EXPECT_FALSE(Events[0].Info.Finished);
    EXPECT_FALSE(Events[1].Info.Finished);
    EXPECT_EQ(Events[2].Info.TaskIndex, -1);
    EXPECT_TRUE(Events[2].Info.Finished);
    // The stopped source is second to last in Sources. A last frame below 10 shows the stop took
    // effect soon after frame 3. The task that never started asked for no frame.
    EXPECT_LT(Sources[Sources.size() - 2].LastFrame, 10);
    EXPECT_EQ(Sources.back().LastFrame, 0);
  }
}

TEST_F(EncoderRunTest, WaitingStopReturnsOnceTheTaskHasEnded) {
  bool running = false;
  ASSERT_EQ(AddPictureTask(1000, "waited", [&running](int frame) { running = frame >= 3; }), 0);
  Encoder.Start(1);
  // Serves the main-thread queue until the source reaches frame 3, so the task is mid-run when it
  // is stopped.
  ASSERT_TRUE(platform::ServeMainThreadUntil([&] { return running; }, 60000));
  Encoder.Stop(true);
  // A waiting stop returns only after the task has ended, so the FFmpeg object is already idle
  // here.
  EXPECT_FALSE(Encoder.FFmpegs(0)->Converting());
  EXPECT_TRUE(Encoder.FFmpegs(0)->Terminated());
  // The termination events still come later, through the main-thread queue.
  ASSERT_TRUE(WaitForFinalEvent());
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_FALSE(Events[0].Info.Finished);
  EXPECT_LT(Sources[0].LastFrame, 1000);
}

TEST_F(EncoderRunTest, DestroyingARunningEncoderStopsItsTasks) {
  TPictureSource source;
  source.Count = 1000;
  bool running = false;
  source.OnFrame = [&running](int frame) { running = frame >= 3; };
  {
    // This encoder is destroyed at the end of the scope while its task is still running. The
    // source lives outside the scope, so its last frame can be checked afterwards.
    encoder::TFFEncoder local;
    ASSERT_EQ(local.AddTask(source.Adapter.FileName(), kInputOptions), 0) << local.LastErrMsg();
    ASSERT_EQ(local.SetOutput(0, OutputName("abandoned"), kOutputOptions), 0) << local.LastErrMsg();
    local.Start(1);
    ASSERT_TRUE(platform::ServeMainThreadUntil([&] { return running; }, 60000));
  }
  EXPECT_LT(source.LastFrame, 1000);
}

TEST_F(EncoderRunTest, PauseTwiceResumeOnceContinues) {
  bool pausedAtFive = false;
  ASSERT_EQ(AddPictureTask(12, "paused", [this, &pausedAtFive](int frame) {
              if (frame != 5) return;
              // Pausing twice is followed by a single Resume below, which must be enough to
              // continue.
              Encoder.Pause();
              Encoder.Pause();
              pausedAtFive = true;
            }),
            0);
  Encoder.Start(1);
  ASSERT_TRUE(platform::ServeMainThreadUntil([&] { return pausedAtFive; }, 60000));
  EXPECT_TRUE(Encoder.Paused());
  // The worker holds at its next safe point: no further pictures are asked.
  platform::ServeMainThreadUntil([] { return false; }, 300);
  // At most one more picture may be asked for after the pause at frame 5.
  EXPECT_LE(Sources[0].LastFrame, 6);
  EXPECT_TRUE(Events.empty());
  // The message is checked inside the catch, then the exception is rethrown so EXPECT_THROW still
  // sees its type.
  EXPECT_THROW(
      try { Encoder.ClearTasks(); } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot ClearTasks while working.");
        throw;
      },
      std::runtime_error);

  Encoder.Resume();
  EXPECT_FALSE(Encoder.Paused());
  ASSERT_TRUE(WaitForFinalEvent());
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_TRUE(Events[0].Info.Finished);
  EXPECT_EQ(VideoPackets(OutputName("paused")), 12);
}

TEST_F(EncoderRunTest, FinishedRunRefusesChangesUntilCleared) {
  ASSERT_EQ(AddPictureTask(2, "busy"), 0);
  Encoder.Start(1);
  ASSERT_TRUE(WaitForFinalEvent());

  // The new source is kept in Sources so it outlives the calls below that use its file name.
  TPictureSource& source = Sources.emplace_back();
  const std::string name = source.Adapter.FileName();
  const struct {
    const char* operation;
    std::function<void()> call;
  } calls[] = {
      {"AddTask", [&] { Encoder.AddTask(name, kInputOptions); }},
      {"AddInput", [&] { Encoder.AddInput(0, name, kInputOptions); }},
      {"SetOutput", [&] { Encoder.SetOutput(0, OutputName("again"), kOutputOptions); }},
      {"Exchange", [&] { Encoder.Exchange(0, 0); }},
      {"RemoveTask", [&] { Encoder.RemoveTask(0); }},
      {"StartTask", [&] { Encoder.Start(1); }},
  };
  // Each call must throw "Cannot <operation> while working.". The entry for Start is named
  // StartTask, so its message reads "Cannot StartTask while working.".
  for (const auto& c : calls) {
    try {
      c.call();
      ADD_FAILURE() << c.operation << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Cannot ") + c.operation + " while working.");
    }
  }
  // None of the refused calls changed the task list.
  EXPECT_EQ(Encoder.TasksCount(), 1);

  // ClearTasks is the call that ends the busy state and makes the encoder accept tasks again.
  Encoder.ClearTasks();
  EXPECT_FALSE(Encoder.Working());
  EXPECT_EQ(Encoder.TasksCount(), 0);
  EXPECT_EQ(Encoder.AddTask(name, kInputOptions), 0) << Encoder.LastErrMsg();
}

// A mono 16-bit PCM WAV file of `samples` samples at 44,100 Hz.
void WriteWav(const std::string& file, int samples) {
  // Writes the low byte of a value first. For example, 44100 (0x0000AC44) written in four bytes
  // goes out as 44 AC 00 00.
  auto le = [](std::ofstream& f, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::ofstream f(file, std::ios::binary);
  // Two bytes per mono 16-bit sample. With 4410 samples, that is 8820 data bytes and a RIFF size
  // of 36 + 8820 = 8856.
  const std::uint32_t data = 2u * samples;
  f << "RIFF";
  le(f, 36 + data, 4);
  f << "WAVEfmt ";
  // The fmt chunk's fields in order: chunk size 16, PCM format 1, one channel, 44100 Hz, a byte
  // rate of 44100 × 2 = 88200, a block align of 2, and 16 bits per sample.
  le(f, 16, 4), le(f, 1, 2), le(f, 1, 2), le(f, 44100, 4), le(f, 88200, 4), le(f, 2, 2), le(f, 16, 2);
  f << "data";
  le(f, data, 4);
  // A sawtooth that peaks at 99 × 300 = 29700, below the 16-bit signed maximum.
  for (int i = 0; i < samples; ++i) le(f, static_cast<std::uint32_t>((i % 100) * 300), 2);
}

TEST_F(EncoderRunTest, HooksRunOnTheWorkerWithTheTaskIndex) {
  const std::string wav = (Dir / "tone.wav").string();
  // 4410 samples at 44100 Hz make a tenth of a second of audio.
  WriteWav(wav, 4410);
  TPictureSource& source = Sources.emplace_back();
  ASSERT_EQ(Encoder.AddTask(source.Adapter.FileName(), kInputOptions), 0) << Encoder.LastErrMsg();
  // The WAV becomes the task's second input, index 1, next to the pictures.
  ASSERT_EQ(Encoder.AddInput(0, wav, ""), 1) << Encoder.LastErrMsg();
  ASSERT_EQ(Encoder.SetOutput(0, OutputName("hooks"), kOutputOptions + " -c:a mp2 -AudioHook -FrameOutputHook"), 0)
      << Encoder.LastErrMsg();

  std::atomic<int> audioCalls{0}, audioOffMain{0}, frameCalls{0}, frameOffMain{0}, wrong{0};
  Encoder.OnAudioHook = [&](void* sender, std::int32_t task, std::int64_t, std::uint8_t* sample, std::int32_t size,
                            std::int32_t rate, std::int32_t channels, AVSampleFormat) {
    ++audioCalls;
    if (!platform::IsMainThread()) ++audioOffMain;
    if (sender != &Encoder || task != 0 || !sample || size <= 0 || rate != 44100 || channels != 1) ++wrong;
  };
  Encoder.OnFrameOutputHook = [&](void* sender, encoder::TFrameHookInfo* info) {
    ++frameCalls;
    if (!platform::IsMainThread()) ++frameOffMain;
    if (sender != &Encoder || info->TaskIndex != 0 || !info->Picture || info->Width != 64 || info->Height != 48)
      ++wrong;
  };
  Encoder.Start(1);
  ASSERT_TRUE(WaitForFinalEvent());
  EXPECT_TRUE(Events[0].Info.Finished) << Events[0].Info.ExceptionMsg;
  EXPECT_GT(audioCalls, 0);
  EXPECT_EQ(audioOffMain, audioCalls);
  // The frame hook is expected once per picture of the source, four in all, and only off the main
  // thread.
  EXPECT_EQ(frameCalls, 4);
  EXPECT_EQ(frameOffMain, frameCalls);
  EXPECT_EQ(wrong, 0);
}

TEST_F(EncoderRunTest, VideoHooksOnTheWorkerPreviewBitmapsOnTheMainThread) {
  TPictureSource& source = Sources.emplace_back();
  ASSERT_EQ(Encoder.AddTask(source.Adapter.FileName(), kInputOptions), 0) << Encoder.LastErrMsg();
  ASSERT_EQ(Encoder.SetOutput(0, OutputName("bitmaps"), kOutputOptions + " -VideoInputHook -VideoOutputHook"), 0)
      << Encoder.LastErrMsg();
  // An interval of 0 lets every frame produce a preview, so four previews are expected.
  Encoder.FFmpegs(0)->PreviewInterval = 0;
  Encoder.SetPreviewBitmap(true);  // reaches the task already built

  std::atomic<int> inputCalls{0}, outputCalls{0}, previews{0}, onMain{0}, wrong{0};
  Encoder.OnVideoInputHook = [&](void* sender, encoder::THookInfo* info) {
    ++inputCalls;
    if (platform::IsMainThread()) ++onMain;
    // FrameNumber is compared with the count after it is incremented, so input frames are expected
    // to be numbered from 1.
    if (sender != &Encoder || info->TaskIndex != 0 || !info->Bitmap || info->Bitmap->Width() != 64 ||
        info->FrameNumber != inputCalls || !info->Update || info->StopHook)
      ++wrong;
  };
  Encoder.OnVideoOutputHook = [&](void*, encoder::THookInfo* info) {
    ++outputCalls;
    if (platform::IsMainThread()) ++onMain;
    info->StopHook = true;  // once is enough
  };
  Encoder.OnPreviewBitmap = [&](void* sender, const encoder::TPreviewInfo& info) {
    ++previews;
    if (!platform::IsMainThread() || sender != &Encoder || info.TaskIndex != 0 || !info.Bitmap ||
        info.Bitmap->Height() != 48)
      ++wrong;
  };
  Encoder.Start(1);
  ASSERT_TRUE(WaitForFinalEvent());
  EXPECT_TRUE(Events[0].Info.Finished) << Events[0].Info.ExceptionMsg;
  EXPECT_EQ(inputCalls, 4);
  // Setting StopHook on the first output call stops any further calls, so the count is exactly
  // one.
  EXPECT_EQ(outputCalls, 1);
  EXPECT_EQ(previews, 4);
  // Neither video hook may run on the main thread. Whether the previews arrive on the main thread
  // is checked within the wrong count.
  EXPECT_EQ(onMain, 0);
  EXPECT_EQ(wrong, 0);
}

TEST_F(EncoderRunTest, FinalEventHandlerMayClearTheTasks) {
  for (int threads : {1, 0}) {
    SCOPED_TRACE(threads);
    Encoder.OnTerminate = [this](void*, const encoder::TTerminateInfo& info) {
      Events.push_back({info, platform::IsMainThread()});
      // The final event's handler clears the tasks itself. The run must end idle with no tasks, on
      // a worker and without one alike.
      if (info.TaskIndex == -1) Encoder.ClearTasks();
    };
    Events.clear();
    ASSERT_EQ(AddPictureTask(2, "cleared" + std::to_string(threads)), 0);
    Encoder.Start(threads);
    ASSERT_TRUE(WaitForFinalEvent());
    EXPECT_EQ(Events.size(), 2u);
    EXPECT_FALSE(Encoder.Working());
    EXPECT_EQ(Encoder.TasksCount(), 0);
  }
}

}  // namespace
}  // namespace encodertest

namespace encodertest {
namespace {

// Joins picture inputs of `frames` pictures each into one output; the
// handlers run with each input's frame numbers. The task's index.
int AddJoinTask(std::deque<TPictureSource>& sources, encoder::TFFEncoder& encoder,
                const std::vector<std::function<void(int)>>& onFrames, int frames, const std::string& output) {
  // The task index is -1 until the first source creates the task with AddTask. Each later source
  // is added to that task as an extra input.
  int task = -1;
  for (const auto& onFrame : onFrames) {
    TPictureSource& source = sources.emplace_back();
    source.Count = frames;
    source.OnFrame = onFrame;
    const int r = task < 0 ? encoder.AddTask(source.Adapter.FileName(), kInputOptions)
                           : encoder.AddInput(task, source.Adapter.FileName(), kInputOptions);
    EXPECT_GE(r, 0) << encoder.LastErrMsg();
    if (task < 0) task = r;
  }
  // -Join makes the task write all of its inputs into the one output.
  EXPECT_EQ(encoder.SetOutput(task, output, kOutputOptions + " -Join"), 0) << encoder.LastErrMsg();
  return task;
}

}  // namespace

TEST_F(EncoderRunTest, JoinedPictureInputsReportTheInputBeingJoined) {
  // Slow painting, so that each input is reported while it is read.
  const auto slow = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(15)); };
  ASSERT_EQ(AddJoinTask(Sources, Encoder, {slow, slow}, 20, OutputName("joined")), 0);
  std::vector<encoder::TProgressInfo> progress;
  Encoder.OnProgress = [&](void*, const encoder::TProgressInfo* info) { progress.push_back(*info); };
  Encoder.SetProgressInterval(100);
  Encoder.Start(1);
  ASSERT_TRUE(WaitForFinalEvent());

  ASSERT_EQ(Events.size(), 2u);
  EXPECT_TRUE(Events[0].Info.Finished);
  EXPECT_FALSE(Events[0].Info.Exception) << Events[0].Info.ExceptionMsg;
  EXPECT_EQ(Events[1].Info.TaskIndex, -1);
  ASSERT_GE(progress.size(), 2u);
  std::set<int> files;
  // Every report except the last must name input 0 or 1, with the file index never going back.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
    if (i) {
      EXPECT_GE(progress[i].FileIndex, progress[i - 1].FileIndex);
    }
    files.insert(progress[i].FileIndex);
  }
  EXPECT_EQ(files, (std::set<int>{0, 1}));
  EXPECT_EQ(progress.back().FileIndex, -1);
  // Two inputs of 20 pictures each: 40 frames, and 40 packets in the file.
  EXPECT_EQ(progress.back().FrameNumber, 40);
  EXPECT_EQ(VideoPackets(OutputName("joined")), 40);
}

TEST_F(EncoderRunTest, JoinStoppedWhilePausedInTheSecondInputLeavesAPlayableFile) {
  bool paused = false;
  ASSERT_EQ(AddJoinTask(Sources, Encoder,
                        {{}, [&](int frame) {
                           if (frame != 5) return;
                           Encoder.Pause();
                           paused = true;
                         }},
                        10, OutputName("stopped")),
            0);
  Encoder.Start(1);
  ASSERT_TRUE(platform::ServeMainThreadUntil([&] { return paused; }, 60000));
  EXPECT_TRUE(Encoder.Paused());
  // A waiting stop while paused must still end the task and write a closed file.
  Encoder.Stop(true);
  ASSERT_TRUE(WaitForFinalEvent());
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_FALSE(Events[0].Info.Finished);
  EXPECT_FALSE(Events[0].Info.Exception) << Events[0].Info.ExceptionMsg;
  // The first input whole, the second up to the pause: the trailer is there.
  const int packets = VideoPackets(OutputName("stopped"));
  // Ten packets from the first input plus about five from the second make about 15. The bounds
  // allow for frames in flight at the pause.
  EXPECT_GE(packets, 12);
  EXPECT_LE(packets, 16);
}

}  // namespace encodertest
