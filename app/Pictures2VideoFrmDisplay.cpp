// What the window shows of a running conversion: progress, the end of a
// run and the log lines.
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <algorithm>
#include <limits>

#include "app/Pictures2VideoFrm.h"
#include "app/TaskOutput.h"

namespace app {

namespace {

// The engine reports -1 for a count it does not know yet and the largest
// or smallest 64-bit value for a time it does not have: shown as 0.
template <typename T>
T ValueOrZero(T value) {
  return value < 0 || value == std::numeric_limits<T>::max() ? 0 : value;
}

}  // namespace

void TfrmPictures2Video::ShowProgressPercent(std::int64_t seconds) {
  lbjdt->setText(QString::asprintf("进度 %lld ", static_cast<long long>(seconds)) + QLatin1Char('%'));
}

void TfrmPictures2Video::FFEncoderProgress(void*, const encoder::TProgressInfo* AProgressInfo) {
  const encoder::TProgressInfo& info = *AProgressInfo;
  const std::int64_t duration = ValueOrZero(info.CurrentDuration);
  // The record counts microseconds; the text promises milliseconds.
  lblStatus->setText(QString::asprintf("帧数: %d; FPS: %d; 大小: %lld; 耗时: %lld 毫秒", ValueOrZero(info.FrameNumber),
                                       ValueOrZero(info.FPS), static_cast<long long>(ValueOrZero(info.CurrentSize)),
                                       static_cast<long long>(duration / 1000)));
  // Whole seconds of video written; the bar is full from 100 s on.
  const std::int64_t seconds = duration / 1000000;
  ProgressBar1->setValue(static_cast<int>(std::clamp<std::int64_t>(seconds, 0, ProgressBar1->maximum())));
  if (info.FileIndex >= 0 && info.FileIndex < lstPictures->count()) lstPictures->setCurrentRow(info.FileIndex);
  ShowProgressPercent(seconds);
}

void TfrmPictures2Video::FFEncoderTerminate(void*, const encoder::TTerminateInfo& ATerminateInfo) {
  const bool finalEvent = ATerminateInfo.TaskIndex < 0;
  // The task has ended: its file is kept as the result or removed below,
  // before any box waits for the user.
  FPartialOutput.reset();

  if (ATerminateInfo.Finished && !(finalEvent && FRunFailed)) {
    ProgressBar1->setValue(100);
    ShowProgressPercent(100);
    FDesktop.ShowMessage(this, QMessageBox::Information, QString::fromUtf8(kAppTitle),
                         QString::fromUtf8(" 操作已完成！"));
    lstPictures->clear();
    SHOWVIEW->show();
    SpeedButton2Click();
  } else if (ATerminateInfo.Exception) {
    // The final event of this run must not claim completion nor throw the
    // user's list away: the pictures stay for another try.
    FRunFailed = true;
    // The engine has closed the file: what it wrote up to the error is no
    // video to keep.
    if (const std::error_code error = DiscardTaskOutput(FRunOutput))
      AddLogLine(QStringLiteral("***Cannot remove the output file: ") + QString::fromStdString(error.message()));
    FDesktop.ShowMessage(this, QMessageBox::Warning, QString::fromUtf8(kAppTitle),
                         QString::fromStdString(ATerminateInfo.ExceptionMsg));
  }

  if (finalEvent) {
    // After the list was emptied or kept: Start follows the pictures left.
    ApplyButtonMoment(bmFinalTermination);
    FRunFailed = false;
  }
}

void TfrmPictures2Video::FIAReadHeader(void*) { AddLogLine(QStringLiteral("FrameInput read header")); }

void TfrmPictures2Video::FIAReadClose(void*) { AddLogLine(QStringLiteral("FrameInput read close")); }

void TfrmPictures2Video::FFLoggerLog(void*, std::uintptr_t AThreadID, fflog::TLogLevel ALogLevel,
                                     const std::string& ALogMsg) {
  AddLogLine(QLatin1Char('#') + QString::number(AThreadID) + QLatin1Char('.') +
             QString::number(static_cast<int>(ALogLevel)) + QStringLiteral(": ") +
             QString::fromStdString(ALogMsg));
}

void TfrmPictures2Video::AddLogLine(const QString& line) { mmoLog->appendPlainText(line); }

}  // namespace app
