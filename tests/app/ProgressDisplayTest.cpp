// What the window shows of a conversion: progress texts, bar and list
// selection for a progress record; the end of a run; the log lines.
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tests/app/WindowFixture.h"

namespace {

using encoder::TProgressInfo;
using encoder::TTerminateInfo;

// Expected texts hold Chinese characters, so they are read as UTF-8 to compare equal with the
// widgets' QString texts.
QString U(const char* text) { return QString::fromUtf8(text); }

TEST_F(WindowTest, ProgressRecordIsShownAsTextsBarAndSelection) {
  struct TCase {
    const char* Name;
    TProgressInfo Info;
    const char* Status;
    int Bar;
    const char* Percent;
    int SelectedRow;
  };
  // The cases run in order on one window, so each inherits the selection left by the one before.
  // Cases three to six expect row 1 only because the audio case selected it, and a list index of
  // -1 or 7 changes nothing. The time field reaches the status in milliseconds: 12345678 gives
  // 12345. The bar is capped, so 150 % shows as 100. Negative or extreme values show as 0.
  const TCase cases[] = {
      {"pictures input", {0, 0, 370, 25, 3.0f, 800.0f, 123456, 12345678, 0},
       "帧数: 370; FPS: 25; 大小: 123456; 耗时: 12345 毫秒", 12, "进度 12 %", 0},
      {"audio input past 100 s", {0, 1, 4500, 30, 2.0f, 900.0f, 5000000000LL, 150000000, 0},
       "帧数: 4500; FPS: 30; 大小: 5000000000; 耗时: 150000 毫秒", 100, "进度 150 %", 1},
      {"last report keeps the selection", {0, -1, 1, 0, 0.0f, 0.0f, 0, 999999, 0},
       "帧数: 1; FPS: 0; 大小: 0; 耗时: 999 毫秒", 0, "进度 0 %", 1},
      {"input beyond the list keeps the selection", {0, 7, 2, 1, 0.0f, 0.0f, 10, 2000000, 0},
       "帧数: 2; FPS: 1; 大小: 10; 耗时: 2000 毫秒", 2, "进度 2 %", 1},
      // Before anything is written the engine has no time and no counts.
      {"no values yet", {0, -1, -1, -1, -1.0f, 0.0f, 0, INT64_MAX, 0}, "帧数: 0; FPS: 0; 大小: 0; 耗时: 0 毫秒", 0,
       "进度 0 %", 1},
      {"no time", {0, -1, 3, 0, 0.0f, 0.0f, -1, INT64_MIN, 0}, "帧数: 3; FPS: 0; 大小: 0; 耗时: 0 毫秒", 0,
       "进度 0 %", 1},
  };
  // Two rows make index 1 selectable and leave index 7 beyond the list.
  Window->lstPictures->addItems({"/p/one.jpg", "/p/two.jpg"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Window->FFEncoderProgress(nullptr, &c.Info);
    EXPECT_EQ(Window->lblStatus->text(), U(c.Status));
    EXPECT_EQ(Window->ProgressBar1->value(), c.Bar);
    EXPECT_EQ(Window->lbjdt->text(), U(c.Percent));
    EXPECT_EQ(Window->lstPictures->currentRow(), c.SelectedRow);
  }
}

// Rows of the bar painted in the fill colour, and whether they all sit at
// the bottom. Read from what reached the window's surface once pending
// paints ran, not from a fresh rendering: a skipped repaint shows.
struct TFill {
  int Rows = 0;
  bool FromBottom = true;
};
// Pending events are processed first, so the grab shows what was actually painted. Only the middle
// column is scanned, from the bottom row upwards.
TFill PaintedFill(QWidget& window, const QProgressBar& bar) {
  QCoreApplication::processEvents();
  // The grab takes window coordinates, so the bar's origin is mapped into the window first.
  const QRect area(bar.mapTo(&window, QPoint(0, 0)), bar.size());
  const QImage image =
      window.screen()->grabWindow(window.winId(), area.x(), area.y(), area.width(), area.height()).toImage();
  TFill fill;
  bool gap = false;
  // Once a non-white row has been passed, any white row above it means the fill does not start
  // from the bottom.
  for (int y = image.height() - 1; y >= 0; --y) {
    const bool filled = image.pixelColor(image.width() / 2, y) == QColor(Qt::white);
    if (filled && gap) fill.FromBottom = false;
    if (filled) ++fill.Rows;
    else gap = true;
  }
  return fill;
}

// The bar shows the percentage of the status text at every report.
TEST_F(WindowTest, ProgressBarFillFollowsEveryReport) {
  const int height = Window->ProgressBar1->height();
  // Values are repeated between reports, so an update that never repaints is caught. The value 150
  // checks that the fill is capped at a full bar.
  for (const int percent : {0, 1, 3, 6, 12, 33, 50, 67, 99, 100, 150}) {
    SCOPED_TRACE(percent);
    const TProgressInfo info{0, 0, percent, 30, 2.0f, 800.0f, 1000, percent * 1000000LL, 0};
    Window->FFEncoderProgress(nullptr, &info);
    const TFill fill = PaintedFill(*Window, *Window->ProgressBar1);
    // The rows are the bar height times the capped percentage, rounded half away from zero. A
    // height of 150 at 67 % gives 100.5, which becomes 101 rows.
    EXPECT_EQ(fill.Rows, static_cast<int>(std::lround(height * std::min(percent, 100) / 100.0)));
    EXPECT_TRUE(fill.FromBottom);
  }
}

// A run ends with task events and then the final event (task index -1).
TEST_F(WindowTest, EndOfRunIsShownOnce) {
  const TTerminateInfo stoppedAtEnd{0, false, false, ""};
  const TTerminateInfo failed{0, false, true, "Conversion failed: broken picture"};
  // A task index of -1 marks the final event of a run. The two task events differ only in their
  // error text and in one flag.
  const TTerminateInfo final{-1, true, false, ""};
  struct TShown {
    QMessageBox::Icon Icon;
    const char* Text;
  };
  struct TCase {
    const char* Name;
    std::vector<TTerminateInfo> Events;
    std::vector<TShown> Messages;
    int PicturesLeft;
    bool FolderOpened;
  };
  // The last case expects a failed run to leave the window able to finish a later run. Its two
  // messages come in event order.
  const TCase cases[] = {
      {"task event alone", {stoppedAtEnd}, {}, 2, false},
      {"stopped at the last picture", {stoppedAtEnd, final}, {{QMessageBox::Information, " 操作已完成！"}}, 0, true},
      {"task failed", {failed, final}, {{QMessageBox::Warning, "Conversion failed: broken picture"}}, 2, false},
      {"failed run, then a good one",
       {failed, final, stoppedAtEnd, final},
       {{QMessageBox::Warning, "Conversion failed: broken picture"}, {QMessageBox::Information, " 操作已完成！"}},
       0,
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts on a reopened window with two pictures and the buttons in their started
    // state.
    ReopenWindow();
    AddPictures({"/p/one.jpg", "/p/two.jpg"});
    Window->ApplyButtonMoment(app::bmStarted);

    for (const TTerminateInfo& event : c.Events) Window->FFEncoderTerminate(nullptr, event);

    // This is an assert, so the loop below never indexes past the recorded messages.
    ASSERT_EQ(Desktop.Messages.size(), c.Messages.size());
    for (size_t i = 0; i < c.Messages.size(); ++i) {
      EXPECT_EQ(Desktop.Messages[i].Icon, c.Messages[i].Icon);
      EXPECT_EQ(Desktop.Messages[i].Text, U(c.Messages[i].Text));
      EXPECT_EQ(Desktop.Messages[i].Caption, U(app::kAppTitle));
    }
    EXPECT_EQ(Window->lstPictures->count(), c.PicturesLeft);
    // The preview is expected to be visible exactly when the run has emptied the picture list.
    EXPECT_EQ(Window->SHOWVIEW->isVisible(), c.PicturesLeft == 0);
    // The folder opened is the output folder taken from the edit field, and only after a
    // successful final event.
    EXPECT_EQ(Desktop.Opened, c.FolderOpened ? std::vector<QUrl>{QUrl::fromLocalFile(Window->Edit1->text())}
                                             : std::vector<QUrl>{});
    if (c.FolderOpened) {
      EXPECT_EQ(Window->ProgressBar1->value(), 100);
      EXPECT_EQ(Window->lbjdt->text(), U("进度 100 %"));
    }
    // Only the final event gives the buttons back.
    EXPECT_EQ(Window->btnPictures->isEnabled(), c.Events.back().TaskIndex < 0);
  }
}

// The memo collects one line per call, joined by newlines. A log line is '#', the number passed, a
// dot, and the level's value. An empty message still produces its line.
TEST_F(WindowTest, LogLinesGoToTheMemo) {
  Window->FIAReadHeader(nullptr);
  Window->FFLoggerLog(nullptr, 4312, fflog::llInfo, "Stream #0:0: Video: rawvideo");
  Window->FFLoggerLog(nullptr, 77, fflog::llError, "");
  Window->FIAReadClose(nullptr);
  EXPECT_EQ(Window->mmoLog->toPlainText(),
            "FrameInput read header\n#4312.5: Stream #0:0: Video: rawvideo\n#77.3: \nFrameInput read close");
}

}  // namespace
