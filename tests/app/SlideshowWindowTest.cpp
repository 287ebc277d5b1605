// The slideshow settings button of the header strip and its dialog, on the
// real window.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

#include "app/ImageControl.h"
#include "app/SlideshowDialog.h"
#include "tests/app/WindowFixture.h"

namespace {

using namespace app;

// The button's place is checked twice: as a fixed rectangle, and against its neighbours. Its left
// edge must lie past the caption label's right edge, and its right edge before Image19. A layout
// change that makes them overlap therefore fails even if the rectangle here is updated to match.
TEST_F(WindowTest, SlideshowButtonSitsBetweenTitleAndExit) {
  const TImage* button = Window->imgSlideshow;
  EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(button->geometry(), QRect(519, 8, 41, 41));
  EXPECT_EQ(button->toolTip(), QString::fromUtf8("幻灯片效果"));
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_GT(button->x(), Window->lblcaption->geometry().right());
  EXPECT_LT(button->geometry().right(), Window->Image19->x());
}

TEST_F(WindowTest, SlideshowDialogSettingsAreKeptAndRemembered) {
  EXPECT_EQ(Window->Slideshow(), TSlideshowSettings{});
  TSlideshowSettings shown;
  // Stands in for the user. It records the settings the dialog opened with, sets every control to
  // a non-default value, and returns true to accept.
  Desktop.DialogAnswer = [&](QDialog& dialog) {
    auto& d = static_cast<TSlideshowDialog&>(dialog);
    shown = d.Settings();
    d.cboFit->setCurrentIndex(fmFit);
    // The colour is entered as text and is expected back in Settings() as 0xFFFFFFFF.
    d.cboBarColour->setCurrentText("#ffffff");
    d.cboTransition->setCurrentIndex(trSlide);
    d.edtTransitionTime->setValue(0.75);
    d.cboMotion->setCurrentIndex(moAuto);
    d.edtMotionStrength->setValue(20);
    d.chkFitToAudio->setChecked(true);
    return true;
  };
  Window->imgSlideshow->Click();
  EXPECT_EQ(shown, TSlideshowSettings{});
  TSlideshowSettings chosen;
  chosen.Fit = fmFit;
  chosen.BarColour = 0xFFFFFFFF;
  chosen.Transition = trSlide;
  // The spin box's 0.75 comes back as 750000, so the value is scaled by 1,000,000 on the way out
  // of the dialog.
  chosen.TransitionTime = 750000;
  chosen.Motion = moAuto;
  // A strength of 20 in the spin box is expected as 0.20, a hundredth of the shown value.
  chosen.MotionStrength = 0.20;
  chosen.FitToAudio = true;
  EXPECT_EQ(Window->Slideshow(), chosen);

  // A new window (a new run of the program) starts with them; cancelling
  // the dialog changes nothing.
  ReopenWindow();
  // The chosen settings survive the window being destroyed and rebuilt, so they are held outside
  // the window object.
  EXPECT_EQ(Window->Slideshow(), chosen);
  Desktop.DialogAnswer = [&](QDialog& dialog) {
    shown = static_cast<TSlideshowDialog&>(dialog).Settings();
    // Fit is changed here, but returning false cancels the dialog, so the change must not reach
    // Window->Slideshow().
    static_cast<TSlideshowDialog&>(dialog).cboFit->setCurrentIndex(fmFill);
    return false;
  };
  Window->imgSlideshow->Click();
  EXPECT_EQ(shown, chosen);
  EXPECT_EQ(Window->Slideshow(), chosen);
}

}  // namespace
