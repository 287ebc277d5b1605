// The user's actions on the idle window: picture, audio, clear, output and
// folder actions, the library loading they trigger, and which buttons are
// enabled after each moment.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QFile>
#include <QTest>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <functional>

#include "ffbind/FFLoad.h"
#include "tests/app/WindowFixture.h"

namespace {

using app::TfrmPictures2Video;

// Columns: Start Open Stop Pause Resume Pictures Clear Audio chkFrameDelay edtFrameDelay.
std::string EnabledStates(const TfrmPictures2Video& w) {
  // Builds one character per control, in the column order given above the function. An expected
  // string such as "0000010111" reads left to right against that list: Pictures, Audio and both
  // frame-delay controls are enabled, and everything else is disabled.
  std::string states;
  for (const QWidget* control : std::initializer_list<const QWidget*>{
           w.btnStart, w.btnOpen, w.btnStop, w.btnPause, w.btnResume, w.btnPictures, w.btnClear, w.btnAudio,
           w.chkFrameDelay, w.edtFrameDelay})
    states += control->isEnabled() ? '1' : '0';
  return states;
}

// Applies the started moment directly instead of clicking btnStart, so the cases that use it never
// run a real encode.
void Started(TfrmPictures2Video& w) { w.ApplyButtonMoment(app::bmStarted); }

TEST_F(WindowTest, EnablesButtonsAsTheTableSays) {
  struct TCase {
    const char* Name;
    std::function<void(TfrmPictures2Video&)> Act;
    const char* Enabled;
  };
  auto pictures = [this](TfrmPictures2Video&) { AddPictures({"/p/a.jpg", "/p/b.bmp"}); };
  auto audio = [this](TfrmPictures2Video&) { ChooseAudio("/m/a.mp3"); };
  auto run = [=](TfrmPictures2Video& w) {
    pictures(w);
    Started(w);
  };
  // Each row pairs an action with the expected states. For example, "0011000000" after a start
  // leaves only Stop and Pause enabled.
  const TCase cases[] = {
      {"start-up", [](TfrmPictures2Video&) {}, "0000010111"},
      {"pictures chosen", pictures, "1110011111"},
      {"picture dialog cancelled", [this](TfrmPictures2Video&) { AddPictures({}); }, "0000010111"},
      {"audio chosen with pictures", [=](TfrmPictures2Video& w) { pictures(w); audio(w); }, "1110011111"},
      {"audio chosen without pictures", audio, "0000010111"},
      {"list cleared", [=](TfrmPictures2Video& w) { pictures(w); w.btnClear->click(); }, "1010011111"},
      {"conversion started", run, "0011000000"},
      {"stop clicked", [=](TfrmPictures2Video& w) { run(w); w.btnStop->click(); }, "0001000000"},
      {"pause clicked", [=](TfrmPictures2Video& w) { run(w); w.btnPause->click(); }, "0010100000"},
      {"resume clicked", [=](TfrmPictures2Video& w) { run(w); w.btnPause->click(); w.btnResume->click(); },
       "0011000000"},
      {"final termination event",
       [=](TfrmPictures2Video& w) { run(w); w.FFEncoderTerminate(nullptr, {-1, true, false, ""}); }, "0100011111"},
      {"final event after a failed task",
       [=](TfrmPictures2Video& w) {
         run(w);
         // A failed task's event comes before the final event. Compared with the plain final
         // event, the only difference is that Start comes back enabled, giving "1100011111"
         // instead of "0100011111".
         w.FFEncoderTerminate(nullptr, {0, false, true, "broken picture"});
         w.FFEncoderTerminate(nullptr, {-1, true, false, ""});
       },
       "1100011111"},
      {"frame delay unchecked", [](TfrmPictures2Video& w) { w.chkFrameDelay->setChecked(false); }, "0000010110"},
  };
  // Each case starts from a freshly reopened window, so enabled states cannot carry over from the
  // previous case. SCOPED_TRACE names the case that fails.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ReopenWindow();
    c.Act(*Window);
    EXPECT_EQ(EnabledStates(*Window), c.Enabled);
  }
}

TEST_F(WindowTest, AddingPicturesTwiceAppendsAndStampsTheOutput) {
  // Both bounds are widened by a second because the output stamp only has second resolution.
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  AddPictures({"/p/one.jpg", "/p/two.BMP"});
  // one.jpg is chosen a second time; it is appended again rather than merged, as the expected list
  // shows.
  AddPictures({"/p/three.jpeg", "/p/one.jpg"});
  const QDateTime after = QDateTime::currentDateTime().addSecs(1);

  EXPECT_EQ(ListItems(), QStringList({"/p/one.jpg", "/p/two.BMP", "/p/three.jpeg", "/p/one.jpg"}));
  EXPECT_TRUE(Window->SHOWVIEW->isHidden());
  ASSERT_EQ(Desktop.Dialogs.size(), 2u);
  EXPECT_EQ(Desktop.Dialogs[0].FileMode, QFileDialog::ExistingFiles);
  EXPECT_EQ(Desktop.Dialogs[0].NameFilters, QStringList{"Picture Files (*.BMP *.JPEG *.JPG)"});
  EXPECT_TRUE(ffbind::FFLoader.Loaded(ffbind::kEncoderLibraries));
  EXPECT_TRUE(Desktop.Messages.empty());

  const QString base = Window->OutputBaseName();
  const QString folder = Window->Edit1->text();
  ASSERT_TRUE(base.startsWith(folder + "/")) << base.toStdString();
  const QString stamp = base.mid(folder.size() + 1);
  // The stamp must be exactly fourteen digits, matching the yyyyMMddHHmmss format parsed on the
  // next line.
  EXPECT_TRUE(QRegularExpression("^\\d{14}$").match(stamp).hasMatch()) << stamp.toStdString();
  const QDateTime stamped = QDateTime::fromString(stamp, "yyyyMMddHHmmss");
  // The milliseconds are cut from the lower bound because the stamp has none. For example, a start
  // at 10:00:05.700 gives before = 10:00:04.700, cut to 10:00:04.000, so a stamp of 10:00:04 still
  // passes.
  EXPECT_TRUE(stamped >= before.addMSecs(-before.time().msec()) && stamped <= after) << stamp.toStdString();
  EXPECT_EQ(Window->txtOutput->text(), base + ".mp4");
}

TEST_F(WindowTest, CancelledPictureDialogStillLoadsAndStamps) {
  // The bar is preset to 40 so that its reset to 0 by the picture action can be seen.
  Window->ProgressBar1->setValue(40);
  // No answer is queued, so the scripted desktop returns nothing: the dialog is cancelled. The
  // library load and the output stamp still happen.
  AddPictures({});
  EXPECT_FALSE(Window->btnStart->isEnabled());
  EXPECT_TRUE(Window->SHOWVIEW->isVisible());
  EXPECT_EQ(Window->ProgressBar1->value(), 0);
  EXPECT_TRUE(ffbind::FFLoader.Loaded(ffbind::kEncoderLibraries));
  EXPECT_TRUE(Window->txtOutput->text().endsWith(".mp4"));
}

// Without the libraries the user is told so; the pictures stay, no output
// name is stamped, and the next picture action tries again.
TEST_F(WindowTest, LibraryFailureIsShownAndRetried) {
  // Giving avFilter a library name that cannot be found makes the load fail during the picture
  // action. The name is set back straight after, so the retry further down can load.
  ffbind::FFLoader.SetLibraryName(ffbind::avFilter, "libfotoreel-missing.so.8");
  AddPictures({"/p/one.jpg"});
  ffbind::FFLoader.SetLibraryName(ffbind::avFilter, "");

  ASSERT_EQ(Desktop.Messages.size(), 1u);
  EXPECT_EQ(Desktop.Messages[0].Icon, QMessageBox::Warning);
  EXPECT_EQ(Desktop.Messages[0].Caption, QString::fromUtf8(app::kAppTitle));
  EXPECT_TRUE(Desktop.Messages[0].Text.contains("libfotoreel-missing.so.8")) << Desktop.Messages[0].Text.toStdString();
  // The warning text is both shown to the user and written to the log.
  EXPECT_TRUE(Window->mmoLog->toPlainText().contains(Desktop.Messages[0].Text));
  EXPECT_EQ(ListItems(), QStringList{"/p/one.jpg"});
  EXPECT_TRUE(Window->btnStart->isEnabled());
  // When loading fails, no output name is stamped: the output field keeps "-" and the base name
  // stays empty.
  EXPECT_EQ(Window->txtOutput->text(), "-");
  EXPECT_TRUE(Window->OutputBaseName().isEmpty());

  // A cancelled picture dialog is enough to retry the load. It now succeeds without a new message
  // and stamps a base name.
  AddPictures({});
  EXPECT_EQ(Desktop.Messages.size(), 1u);
  EXPECT_TRUE(ffbind::FFLoader.Loaded(ffbind::kEncoderLibraries));
  EXPECT_FALSE(Window->OutputBaseName().isEmpty());
}

TEST_F(WindowTest, AudioIsReplacedAndClearForgetsItButNotItsLabel) {
  AddPictures({"/p/one.jpg"});
  ChooseAudio("/m/first.mp3");
  ChooseAudio("/m/second.flac");
  EXPECT_EQ(Window->txtAudio->text(), "/m/second.flac");
  EXPECT_EQ(Window->Label32->text(), "/m/second.flac");
  // The last recorded dialog is the one for the second audio choice.
  const TScriptedDesktop::TDialog& dialog = Desktop.Dialogs.back();
  EXPECT_EQ(dialog.FileMode, QFileDialog::ExistingFile);
  EXPECT_EQ(dialog.NameFilters,
            QStringList{"Audio Files (*.AAC *.AC3 *.APE *.DTS *.FLAC *.M4A *.MKA *.MP2 *.MP3 *.MPA *.MPC *.OFR "
                        "*.OGG *.RA *.TTA *.WAV *.WMA)"});

  // No answer is queued, so the scripted desktop cancels this dialog.
  Window->btnAudio->click();  // cancelled: the choice stays
  EXPECT_EQ(Window->txtAudio->text(), "/m/second.flac");

  Window->btnClear->click();
  EXPECT_EQ(Window->lstPictures->count(), 0);
  EXPECT_EQ(Window->txtAudio->text(), "-");
  // Clear resets txtAudio to "-" but leaves Label32 showing the last chosen path.
  EXPECT_EQ(Window->Label32->text(), "/m/second.flac");
  EXPECT_TRUE(Window->SHOWVIEW->isHidden());
}

TEST_F(WindowTest, OutputDialogChoosesTheOutputFile) {
  // No answer is queued, so this dialog is cancelled and Start stays disabled.
  Window->btnOpenClick();  // cancelled
  EXPECT_EQ(Window->txtOutput->text(), "-");
  EXPECT_FALSE(Window->btnStart->isEnabled());

  Desktop.Answers.push_back({"/v/holiday.mp4"});
  Window->btnOpenClick();
  EXPECT_EQ(Window->txtOutput->text(), "/v/holiday.mp4");
  EXPECT_TRUE(Window->btnStart->isEnabled());
  const TScriptedDesktop::TDialog& dialog = Desktop.Dialogs.back();
  EXPECT_EQ(dialog.AcceptMode, QFileDialog::AcceptSave);
  EXPECT_EQ(dialog.NameFilters, QStringList{"MP4 format(*.MP4) (*.mp4)"});
  EXPECT_EQ(dialog.DefaultSuffix, "mp4");
}

TEST_F(WindowTest, FolderButtonOpensTheTrimmedFolder) {
  // The spaces around the path are trimmed before it becomes a file URL; the space inside the
  // folder name is kept.
  Window->Edit1->setText("  /v/my videos  ");
  Window->SpeedButton2->click();
  ASSERT_EQ(Desktop.Opened.size(), 1u);
  EXPECT_EQ(Desktop.Opened[0], QUrl::fromLocalFile("/v/my videos"));
}

TEST_F(WindowTest, ExitPictureClosesTheWindowAndDropsTheLogHandler) {
  // A handler is installed only so that its removal on exit can be observed.
  Window->FFLogger.OnLog = [](void*, std::uintptr_t, fflog::TLogLevel, const std::string&) {};
  Window->Image19Click();
  EXPECT_FALSE(Window->isVisible());
  EXPECT_FALSE(Window->FFLogger.OnLog);
}

// The open dialogs run for real over real files, typed into as a user
// would.
class RealDialogTest : public WindowTest {
 protected:
  // Each test gets a fresh temporary folder holding a song and a photo. Only their names and
  // suffixes matter to the dialogs; the content is arbitrary.
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(Media.isValid());
    for (const char* name : {"song.mp3", "photo.jpg"}) {
      QFile file(Media.filePath(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("bytes");
    }
  }
  // Finds the name box by its object name. A null result is asserted against by the callers.
  static QLineEdit* NameBox(QFileDialog& dialog) { return dialog.findChild<QLineEdit*>("fileNameEdit"); }

  QTemporaryDir Media;
};

TEST_F(RealDialogTest, EachOpenDialogStartsWithoutAFileName) {
  // The user picks the song, then presses Return at once in the picture
  // dialog: the song must not be offered again, let alone become a picture.
  QStringList namesShown;  // the name box of each dialog as it opens
  // Runs once per dialog as it shows. It records what the name box holds on opening. Only the
  // audio dialog (single-file mode) gets the media folder and a typed name; every dialog then gets
  // Return.
  Desktop.TypeIntoDialog = [&](QFileDialog& dialog) {
    QLineEdit* name = NameBox(dialog);
    ASSERT_NE(name, nullptr);
    namesShown << name->text();
    if (dialog.fileMode() == QFileDialog::ExistingFile) {
      dialog.setDirectory(Media.path());
      QTest::keyClicks(name, "song.mp3");
    }
    QTest::keyClick(name, Qt::Key_Return);
  };
  Window->btnAudio->click();
  ASSERT_EQ(Window->txtAudio->text(), Media.filePath("song.mp3"));
  Window->btnPictures->click();
  // The third dialog is a second audio dialog. Its name box must again open empty, not holding the
  // song chosen before.
  Window->btnAudio->click();
  // Return on an empty name box in the picture dialog accepted nothing, so no picture was added.
  EXPECT_EQ(ListItems().join('|').toStdString(), "");
  ASSERT_EQ(namesShown.size(), 3);
  // Three empty names joined by '|' give "||".
  EXPECT_EQ(namesShown.join('|').toStdString(), "||");
}

TEST_F(RealDialogTest, LeftoverCompletionListDoesNotTakeTheNextClick) {
  // Typing a name opens the completion list; Return ends the dialog with
  // the list still up.
  Desktop.TypeIntoDialog = [&](QFileDialog& dialog) {
    dialog.setDirectory(Media.path());
    QLineEdit* name = NameBox(dialog);
    // The dialog's file list is found by its object name so the test can wait for the folder
    // listing.
    const QAbstractItemView* files = dialog.findChild<QAbstractItemView*>("listView");
    ASSERT_TRUE(name && files);
    // The folder is listed in the background; completion needs it listed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->model()->rowCount(files->rootIndex()) == 1; }, 5000));
    QTest::keyClicks(name, "photo.jpg");
    // Typing into the name box opens the completion popup; the test waits for it before pressing
    // Return on it.
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Return);
    // If Return on the popup only picked the completion and left the dialog open, a second Return
    // in the name box accepts it.
    if (dialog.isVisible()) QTest::keyClick(name, Qt::Key_Return);
  };
  Window->btnPictures->click();
  EXPECT_EQ(ListItems().join('|').toStdString(), Media.filePath("photo.jpg").toStdString());
  // Once the dialog has closed, no popup may remain active.
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  // The next click reaches the window: Clear empties the list.
  QTest::mouseClick(Window->btnClear, Qt::LeftButton);
  EXPECT_EQ(ListItems().join('|').toStdString(), "");
}

}  // namespace
