// Building the encoder's tasks: library loading, opening inputs and
// outputs from option records or strings, the task list and the per-task
// accessors.
#include <cstdio>
#include <stdexcept>

#include "encoder/FFEncode.h"
#include "ffbind/FFLoad.h"

namespace encoder {
namespace {

// A plain, case-sensitive substring search. Because callers pad with spaces, " -Join " does not
// match inside "-Joined".
bool HasToken(const std::string& padded, const char* token) { return padded.find(token) != std::string::npos; }

}  // namespace

// The spare probe exists from construction on, and UnloadAVLib closes its file.
TCustomEncoder::TCustomEncoder() : FDecoder(std::make_unique<probe::TFFDecoder>()) {}

TCustomEncoder::~TCustomEncoder() {
  try {
    {
      // A thread started here could only fail where nothing may throw:
      // what is left ends and is delivered on this thread.
      std::lock_guard guard(FTerminateLock);
      // With FDestroying set, later termination records go to FHeldBack instead of new threads,
      // and no further task starts.
      FDestroying = true;
      FPendingTasks = 0;
    }
    for (int i = 0; i < FFFmpegList.Count(); ++i) FFFmpegList.Get(i)->ForbidNewThreads();
    if (FWorking) FFFmpegList.StopAll(true);
    WaitForDeliveries();
  } catch (...) {
    // Nothing may leave a destructor; the tasks still stop when freed.
  }
  // Clearing the handlers makes any late event from a task still ending return early, since every
  // Do method checks its handler first.
  OnProgress = nullptr;
  OnTerminate = nullptr;
  OnBeforeFindStreamInfo = nullptr;
  OnFrameInputHook = nullptr;
  OnFrameOutputHook = nullptr;
  OnVideoInputHook = nullptr;
  OnVideoOutputHook = nullptr;
  OnPreviewBitmap = nullptr;
  OnAudioHook = nullptr;
  {
    // A worker may still be leaving DoTerminate.
    std::lock_guard guard(FTerminateLock);
  }
  // The tasks go before the spare probe, and the probes inside each task go before its engine
  // part.
  FFFmpegList.Clear();
  FDecoder.reset();
}

// ---- Libraries ------------------------------------------------------------

bool TCustomEncoder::AVLibLoaded() const { return ffbind::FFLoader.Loaded(ffbind::kEncoderLibraries); }

bool TCustomEncoder::LoadAVLib(const std::string& APath) {
  ffbind::FFLoader.SetLibraryPath(APath);
  if (ffbind::FFLoader.Load(ffbind::kEncoderLibraries)) return true;
  // On failure the loader's own message is kept for the caller, and false is returned.
  FLastErrMsg = ffbind::FFLoader.LastErrMsg();
  return false;
}

void TCustomEncoder::UnloadAVLib() {
  // Tasks and the spare probe hold library objects that must go back to
  // the libraries first.
  ClearTasks();
  // The spare probe is closed only while the libraries it uses are still loaded.
  if (AVLibLoaded()) FDecoder->CloseFile();
  ffbind::FFLoader.Unload(ffbind::kEncoderLibraries);
}

// ---- Busy guard -------------------------------------------------------------

void TCustomEncoder::CheckWorking(const char* AOperation) const {
  if (!FWorking) return;
  char text[128];
  // The 128-byte buffer cuts off a very long operation name instead of overflowing.
  std::snprintf(text, sizeof text, "Cannot %s while working.", AOperation);
  throw std::runtime_error(text);
}

// ---- Inputs -------------------------------------------------------------------

int TCustomEncoder::OpenTaskInput(TFFmpeg* ATask, const std::string& AFileName, PInputOptions AOptions) {
  // The new input takes the next index, which equals the current input count. Its options are
  // stored at that index before opening, so OpenInput finds them.
  const int index = ATask->InputCount();
  if (AOptions) {
    // This writes the file name into the caller's record when it is empty.
    if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
    ATask->SetInputOptions(index, *AOptions);
    ATask->ParseOptions(AOptions->Options);
    ATask->ParsePresets(AOptions->Presets);
  } else {
    ATask->ResetInputOptions(index);
  }
  ATask->SetTimeouts(ReadTimeout, WriteTimeout);
  const int result = ATask->OpenInput(nullptr, AFileName);
  // A negative result is an error code and is returned unchanged. Otherwise it is the index of the
  // opened input.
  if (result < 0) return result;
  // The probe describes the opened input without opening it again.
  ATask->GetDecoder(result)->SetFileHandle(ATask->InputFileContext(result));
  return result;
}

int TCustomEncoder::AddTask(const std::string& AFileName, PInputOptions AOptions) {
  CheckWorking("AddTask");
  try {
    auto task = std::make_unique<TFFmpeg>();
    TFFmpeg* t = task.get();
    // Pre-open events are wired first, since opening the input may already raise them; run events
    // follow only on success.
    task->FOnBeforeFindStreamInfo = [this, t](engine::TCustomFFmpeg*, AVFormatContext* context) {
      DoBeforeFindStreamInfo(t, context);
    };
    task->FOnPreviewBitmap = [this, t](engine::TCustomFFmpeg*, platform::TBitmap& bitmap, int frameNumber,
                                       std::int64_t pts) { DoPreviewBitmap(t, bitmap, frameNumber, pts); };
    task->Parent = this;
    ApplyPreviewSettings(t);
    task->SetHaltOnInvalidOption(FHaltOnInvalidOption);
    const int result = OpenTaskInput(t, AFileName, AOptions);
    // On failure the unique_ptr frees the task, so the list never holds a task without an input.
    if (result < 0) {
      FLastErrMsg = task->LastErrMsg();
      return result;
    }
    ConnectRunEvents(t);
    return FFFmpegList.Add(std::move(task));
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    // Any exception becomes -1, with its text kept in FLastErrMsg.
    return -1;
  }
}

int TCustomEncoder::AddTask(const std::string& AFileName, const std::string& AOptions, const std::string& APresets) {
  TInputOptions options;
  options.FileName = AFileName;
  options.Options = AOptions;
  options.Presets = APresets;
  return AddTask(AFileName, &options);
}

int TCustomEncoder::OpenOrUndo(TFFmpeg* ATask, const std::function<int()>& AOpen,
                               const std::function<void()>& AUndo) {
  // The result starts at -1, so an exception thrown by AOpen also yields -1.
  int result = -1;
  try {
    ATask->SetHaltOnInvalidOption(FHaltOnInvalidOption);
    result = AOpen();
    if (result >= 0) return result;
    FLastErrMsg = ATask->LastErrMsg();
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
  }
  // The options parsed for the failed file must not apply to the next one.
  AUndo();
  ATask->DiscardPendingOptions();
  return result;
}

int TCustomEncoder::AddInput(int ATaskIndex, const std::string& AFileName, PInputOptions AOptions) {
  CheckWorking("AddInput");
  TFFmpeg* task = FFFmpegList.Get(ATaskIndex);
  // The index is taken before opening, so the undo resets exactly the slot that the failed open
  // filled.
  const int index = task->InputCount();
  return OpenOrUndo(
      task, [&] { return OpenTaskInput(task, AFileName, AOptions); }, [&] { task->ResetInputOptions(index); });
}

int TCustomEncoder::AddInput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions,
                             const std::string& APresets) {
  TInputOptions options;
  options.FileName = AFileName;
  options.Options = AOptions;
  options.Presets = APresets;
  return AddInput(ATaskIndex, AFileName, &options);
}

// ---- Outputs ----------------------------------------------------------------

int TCustomEncoder::OpenTaskOutput(TFFmpeg* ATask, const std::string& AFileName, POutputOptions AOptions) {
  // Each hook is wired only when its flag is set. Without options, the slot is reset to defaults
  // and no hook is wired.
  const int index = ATask->OutputCount();
  if (AOptions) {
    if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
    ATask->SetOutputOptions(index, *AOptions);
    if (AOptions->AudioHook)
      ATask->FOnAudioHook = [this, ATask](engine::TCustomFFmpeg*, std::int64_t pts, std::uint8_t* sample, int size,
                                          int sampleRate, int channels, AVSampleFormat sampleFormat) {
        DoAudioHook(ATask, pts, sample, size, sampleRate, channels, sampleFormat);
      };
    if (AOptions->VideoInputHook)
      ATask->FOnInputVideoHook = [this, ATask](engine::TCustomFFmpeg*, platform::TBitmap& bitmap, int frameNumber,
                                               std::int64_t pts, bool& update, bool& stop) {
        DoVideoInputHook(ATask, bitmap, frameNumber, pts, update, stop);
      };
    if (AOptions->VideoOutputHook)
      ATask->FOnOutputVideoHook = [this, ATask](engine::TCustomFFmpeg*, platform::TBitmap& bitmap, int frameNumber,
                                                std::int64_t pts, bool& update, bool& stop) {
        DoVideoOutputHook(ATask, bitmap, frameNumber, pts, update, stop);
      };
    if (AOptions->FrameInputHook)
      ATask->FOnInputFrameHook = [this, ATask](engine::TCustomFFmpeg*, AVFrame* picture, AVPixelFormat pixFmt,
                                               int frameNumber, int width, int height, std::int64_t pts) {
        DoFrameInputHook(ATask, picture, pixFmt, frameNumber, width, height, pts);
      };
    if (AOptions->FrameOutputHook)
      ATask->FOnOutputFrameHook = [this, ATask](engine::TCustomFFmpeg*, AVFrame* picture, AVPixelFormat pixFmt,
                                                int frameNumber, int width, int height, std::int64_t pts) {
        DoFrameOutputHook(ATask, picture, pixFmt, frameNumber, width, height, pts);
      };
    ATask->SetBitsPixel(AOptions->VideoHookBitsPixel);
    ATask->ParseOptions(AOptions->Options);
    ATask->ParsePresets(AOptions->Presets);
  } else {
    ATask->ResetOutputOptions(index);
  }
  ATask->SetTimeouts(ReadTimeout, WriteTimeout);
  // Without an options record there is never a join.
  const bool join = AOptions && AOptions->Join;
  const int result = ATask->OpenOutput(AFileName, join);
  // For example, a failed open returns its negative code, and a plain open returns the output
  // index. A join returns PrepareJoin's result instead.
  if (result < 0 || !join) return result;
  return ATask->PrepareJoin();
}

int TCustomEncoder::SetOutput(int ATaskIndex, const std::string& AFileName, POutputOptions AOptions) {
  CheckWorking("SetOutput");
  TFFmpeg* task = FFFmpegList.Get(ATaskIndex);
  const int index = task->OutputCount();
  return OpenOrUndo(
      task, [&] { return OpenTaskOutput(task, AFileName, AOptions); }, [&] { task->ResetOutputOptions(index); });
}

int TCustomEncoder::SetOutput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions,
                              const std::string& APresets) {
  TOutputOptions options;
  options.Options = AOptions;
  options.Presets = APresets;
  // Padded, so that a switch at either end of the text is found too.
  const std::string padded = " " + AOptions + " ";
  options.AudioHook = HasToken(padded, " -AudioHook ");
  options.VideoInputHook = HasToken(padded, " -VideoInputHook ");
  options.VideoOutputHook = HasToken(padded, " -VideoOutputHook ");
  options.FrameInputHook = HasToken(padded, " -FrameInputHook ");
  options.FrameOutputHook = HasToken(padded, " -FrameOutputHook ");
  options.Join = HasToken(padded, " -Join ");
  return SetOutput(ATaskIndex, AFileName, &options);
}

// ---- Task list ----------------------------------------------------------------

void TCustomEncoder::ClearTasks() {
  // While working, clearing is allowed only after AllTasksDone has set FTerminated.
  if (FWorking && !FTerminated) throw std::runtime_error("Cannot ClearTasks while working.");
  {
    // The worker that ended the run may still be leaving DoTerminate.
    std::lock_guard guard(FTerminateLock);
  }
  FFFmpegList.Clear();
  FLastErrMsg.clear();
  FCompleteTasks = 0;
  // The index goes to -1 here; Start sets it back to 0 before any task runs.
  FCurrentTask = -1;
  FPendingTasks = 0;
  FTerminated = false;
  FThreadMode = false;
  FWorking = false;
  FPaused = false;
}

void TCustomEncoder::RemoveTask(int ATaskIndex) {
  CheckWorking("RemoveTask");
  FFFmpegList.Delete(ATaskIndex);
}

void TCustomEncoder::Exchange(int ATaskIndex1, int ATaskIndex2) {
  CheckWorking("Exchange");
  FFFmpegList.Exchange(ATaskIndex1, ATaskIndex2);
}

// ---- Accessors and properties ----------------------------------------------------

probe::TFFDecoder* TCustomEncoder::Decoders(int TaskIndex, int FileIndex) const {
  // This throws out_of_range when the task has no probe at that index.
  return FFFmpegList.Get(TaskIndex)->Decoder(FileIndex);
}

AVFormatContext* TCustomEncoder::InputFiles(int TaskIndex, int FileIndex) const {
  return FFFmpegList.Get(TaskIndex)->InputFileContext(FileIndex);
}

AVFormatContext* TCustomEncoder::OutputFiles(int TaskIndex, int FileIndex) const {
  return FFFmpegList.Get(TaskIndex)->OutputFileContext(FileIndex);
}

TInputOptions TCustomEncoder::InputOptions(int TaskIndex, int FileIndex) const {
  // This returns a copy. Asking past the end first creates a default record at that index.
  return FFFmpegList.Get(TaskIndex)->GetInputOptions(FileIndex);
}

TOutputOptions TCustomEncoder::OutputOptions(int TaskIndex, int FileIndex) const {
  return FFFmpegList.Get(TaskIndex)->GetOutputOptions(FileIndex);
}

// The task reads its post-hook set under its lock, so a running task
// takes the change at its next picture.
void TCustomEncoder::ApplyPreviewSettings(TFFmpeg* ATask) const {
  using E = engine::TCustomFFmpeg;
  // Only the preview and bitmap bits are rebuilt, and the other post hooks stay as they were. For
  // example, with FPreview on and FPreviewBitmap off, only phPreview ends up set.
  E::TPostHooks hooks = ATask->PostHooks() & ~static_cast<E::TPostHooks>(E::phPreview | E::phBitmap);
  if (FPreview) hooks |= E::phPreview;
  if (FPreviewBitmap) hooks |= E::phBitmap;
  ATask->SetPostHooksLocked(hooks);
}

void TCustomEncoder::SetPreview(bool AValue) {
  FPreview = AValue;
  for (int i = 0; i < FFFmpegList.Count(); ++i) ApplyPreviewSettings(FFFmpegList.Get(i));
}

void TCustomEncoder::SetPreviewBitmap(bool AValue) {
  FPreviewBitmap = AValue;
  for (int i = 0; i < FFFmpegList.Count(); ++i) ApplyPreviewSettings(FFFmpegList.Get(i));
}

// Values below 100 ms become 100, so 50 gives 100 and 250 stays 250.
void TCustomEncoder::SetProgressInterval(std::int32_t AValue) { FProgressInterval = AValue < 100 ? 100 : AValue; }

}  // namespace encoder
