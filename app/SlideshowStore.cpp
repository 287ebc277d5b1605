/*
 * Keeps the slideshow settings as text keys in an INI file under the user's config directory, in
 * the same NAME:VALUE form the setting parsers read. Loading starts from the defaults and lets
 * each readable key replace its part; saving writes every key each time.
 */
#include "app/SlideshowStore.h"

#include <QDir>
#include <QSettings>
#include <QString>
#include <cmath>
#include <string>

namespace app {
namespace {

// Read afresh on every use, so a changed HOME (tests) is followed.
QString StoreFile() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/fotoreel/fotoreel.conf");
}

template <typename Parse>
void ReadSetting(const QSettings& store, const char* key, Parse parse, TSlideshowSettings* settings) {
  const QString text = store.value(QString::fromUtf8(key)).toString();
  // A missing key reads as an empty string and leaves the default in place without reaching the
  // parser.
  if (text.isEmpty()) return;
  try {
    parse(text.toStdString(), settings);
  } catch (const TSlideshowSettingError&) {
    // A value edited by hand into nonsense: the default stays.
  }
}

}  // namespace

TSlideshowSettings LoadSlideshowSettings() {
  const QSettings store(StoreFile(), QSettings::IniFormat);
  TSlideshowSettings settings;
  ReadSetting(store, "slideshow/fit", ParseFitSetting, &settings);
  ReadSetting(store, "slideshow/transition", ParseTransitionSetting, &settings);
  ReadSetting(store, "slideshow/motion", ParseMotionSetting, &settings);
  // Stored as a plain bool with no parse step; a missing key gives false.
  settings.FitToAudio = store.value(QStringLiteral("slideshow/fitToAudio"), false).toBool();
  return settings;
}

void SaveSlideshowSettings(const TSlideshowSettings& s) {
  QSettings store(StoreFile(), QSettings::IniFormat);
  // The companion's own spellings, so a stored value reads like a flag.
  std::string fit = FitModeNames()[s.Fit];
  // The colour is written only for fit, the one mode ParseFitSetting accepts it for.
  if (s.Fit == fmFit) fit += ":" + BarColourName(s.BarColour);
  store.setValue(QStringLiteral("slideshow/fit"), QString::fromStdString(fit));
  store.setValue(QStringLiteral("slideshow/transition"),
                 QString::fromStdString(TransitionNames()[s.Transition] + ":" +
                                        QString::number(s.TransitionTime / 1e6).toStdString()));
  store.setValue(QStringLiteral("slideshow/motion"),
                 QString::fromStdString(MotionNames()[s.Motion] + ":" +
                                        QString::number(s.MotionStrength * 100).toStdString()));
  store.setValue(QStringLiteral("slideshow/fitToAudio"), s.FitToAudio);
}

}  // namespace app
