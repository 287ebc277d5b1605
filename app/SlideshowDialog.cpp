/*
 * Edits a TSlideshowSettings. The constructor loads each field into a control, and Settings()
 * reads the controls back into a fresh value. Combo indices are cast straight to the enums, so the
 * order of each combo's captions must match its enum's values. UpdateEnabled disables controls
 * that have no effect for the current choices; it runs once at construction and again on each
 * change of the three combos it depends on.
 */
#include "app/SlideshowDialog.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QSpinBox>
#include <cmath>

namespace app {
namespace {

QComboBox* Choices(QWidget* parent, const char* name, std::initializer_list<const char*> captions, int index) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QString::fromUtf8(name));
  for (const char* caption : captions) combo->addItem(QString::fromUtf8(caption));
  combo->setCurrentIndex(index);
  return combo;
}

}  // namespace

TSlideshowDialog::TSlideshowDialog(const TSlideshowSettings& s, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SlideshowDialog"));
  setWindowTitle(QString::fromUtf8("幻灯片效果"));

  // Captions in the order of the setting's values.
  cboFit = Choices(this, "cboFit", {"拉伸铺满", "完整显示(加边框)", "裁剪铺满", "完整显示(模糊背景)"}, s.Fit);
  // The combo is editable and does not insert typed text, so Settings() reads a typed colour
  // without adding it to the list; each preset shows a 12 x 12 swatch.
  cboBarColour = new QComboBox(this);
  cboBarColour->setObjectName(QStringLiteral("cboBarColour"));
  cboBarColour->setEditable(true);
  cboBarColour->setInsertPolicy(QComboBox::NoInsert);
  for (const char* colour : {"#000000", "#ffffff", "#808080", "#1f4e8c"}) {
    QPixmap swatch(12, 12);
    swatch.fill(QColor::fromString(QString::fromUtf8(colour)));
    cboBarColour->addItem(QIcon(swatch), QString::fromUtf8(colour));
  }
  // On an editable combo this sets the edit text, so a colour that is none of the four presets
  // still shows.
  cboBarColour->setCurrentText(QString::fromStdString(BarColourName(s.BarColour)));

  cboTransition = Choices(this, "cboTransition", {"无", "交叉淡化", "经黑场淡化", "擦除", "滑动"}, s.Transition);
  edtTransitionTime = new QDoubleSpinBox(this);
  edtTransitionTime->setObjectName(QStringLiteral("edtTransitionTime"));
  // The setting is stored in microseconds and shown in seconds: 1500000 shows as 1.50, and
  // setValue clamps anything outside 0.1 to 60 s, so 0 shows as 0.10.
  edtTransitionTime->setRange(0.1, 60);
  edtTransitionTime->setDecimals(2);
  edtTransitionTime->setSingleStep(0.1);
  edtTransitionTime->setSuffix(QString::fromUtf8(" 秒"));
  edtTransitionTime->setValue(static_cast<double>(s.TransitionTime) / 1e6);

  cboMotion = Choices(this, "cboMotion", {"无", "缓慢放大", "缓慢缩小", "平移", "自动交替"}, s.Motion);
  edtMotionStrength = new QSpinBox(this);
  edtMotionStrength->setObjectName(QStringLiteral("edtMotionStrength"));
  edtMotionStrength->setRange(1, 100);
  edtMotionStrength->setSuffix(QStringLiteral(" %"));
  // A fraction becomes a whole percentage: 0.15 shows as 15 %, and values outside 1 to 100 are
  // clamped.
  edtMotionStrength->setValue(static_cast<int>(std::lround(s.MotionStrength * 100)));

  chkFitToAudio = new QCheckBox(QString::fromUtf8("图片总时长与音乐一致"), this);
  chkFitToAudio->setObjectName(QStringLiteral("chkFitToAudio"));
  chkFitToAudio->setChecked(s.FitToAudio);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* form = new QFormLayout(this);
  form->addRow(QString::fromUtf8("画面适配"), cboFit);
  form->addRow(QString::fromUtf8("边框颜色"), cboBarColour);
  form->addRow(QString::fromUtf8("转场效果"), cboTransition);
  form->addRow(QString::fromUtf8("转场时长"), edtTransitionTime);
  form->addRow(QString::fromUtf8("缓慢缩放平移"), cboMotion);
  form->addRow(QString::fromUtf8("缩放幅度"), edtMotionStrength);
  form->addRow(QString(), chkFitToAudio);
  form->addRow(buttons);

  // The slot takes no arguments, so the index that currentIndexChanged carries is ignored.
  connect(cboFit, &QComboBox::currentIndexChanged, this, &TSlideshowDialog::UpdateEnabled);
  connect(cboTransition, &QComboBox::currentIndexChanged, this, &TSlideshowDialog::UpdateEnabled);
  connect(cboMotion, &QComboBox::currentIndexChanged, this, &TSlideshowDialog::UpdateEnabled);
  UpdateEnabled();
}

void TSlideshowDialog::UpdateEnabled() {
  // The bar colour is enabled only while the fit choice equals fmFit; the time and strength fields
  // are enabled whenever their effect is not "none".
  cboBarColour->setEnabled(cboFit->currentIndex() == fmFit);
  edtTransitionTime->setEnabled(cboTransition->currentIndex() != trNone);
  edtMotionStrength->setEnabled(cboMotion->currentIndex() != moNone);
}

TSlideshowSettings TSlideshowDialog::Settings() const {
  TSlideshowSettings s;
  s.Fit = static_cast<TFitMode>(cboFit->currentIndex());
  // A colour typed wrongly keeps the default black.
  const QColor colour = QColor::fromString(cboBarColour->currentText().trimmed());
  if (colour.isValid()) s.BarColour = colour.rgb();
  s.Transition = static_cast<TTransition>(cboTransition->currentIndex());
  // Seconds go back to microseconds, 1.5 becoming 1500000; rounding to the nearest value keeps a
  // product that lands just below a whole number from losing a microsecond.
  s.TransitionTime = std::llround(edtTransitionTime->value() * 1e6);
  s.Motion = static_cast<TMotion>(cboMotion->currentIndex());
  // The percentage becomes a fraction again, 15 becoming 0.15.
  s.MotionStrength = edtMotionStrength->value() / 100.0;
  s.FitToAudio = chkFitToAudio->isChecked();
  return s;
}

}  // namespace app
