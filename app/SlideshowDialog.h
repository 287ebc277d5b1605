#pragma once
// The slideshow settings dialog opened from the header strip: fit mode (and
// the bar colour of "fit"), transition and its time, slow zoom or pan and
// its strength, and fit to music. It edits a copy; the window takes
// Settings() when the dialog is accepted. Main thread only.
#include <QDialog>

#include "app/SlideshowSettings.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

namespace app {

class TSlideshowDialog : public QDialog {
  Q_OBJECT

 public:
  TSlideshowDialog(const TSlideshowSettings& settings, QWidget* parent = nullptr);

  TSlideshowSettings Settings() const;

  QComboBox* cboFit;
  QComboBox* cboBarColour;  // editable: a colour name or #rrggbb
  QComboBox* cboTransition;
  QDoubleSpinBox* edtTransitionTime;  // seconds
  QComboBox* cboMotion;
  QSpinBox* edtMotionStrength;  // percent
  QCheckBox* chkFitToAudio;

 private:
  void UpdateEnabled();
};

}  // namespace app
