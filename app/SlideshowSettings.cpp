/*
 * Parses the text form of the slideshow settings, NAME with an optional colon and value, into
 * TSlideshowSettings, and turns the bar colour back into text. A name is matched against a fixed
 * list, and its index is cast straight to the enum, so each list's order must match its enum. A
 * bad name or value throws TSlideshowSettingError before any field is written.
 */
#include "app/SlideshowSettings.h"

#include <QColor>
#include <QString>
#include <cmath>
#include <optional>

namespace app {
namespace {

// Index of `name` in `names` regardless of case; throws naming the choices.
int PickName(const std::string& what, const std::string& name, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (QString::fromStdString(name).compare(QString::fromStdString(names[i]), Qt::CaseInsensitive) == 0)
      return static_cast<int>(i);
  // For example, "fade" as a transition gives: unknown transition "fade" (one of: none, crossfade,
  // fade-through-black, wipe, slide).
  throw TSlideshowSettingError("unknown " + what + " \"" + name + "\" (one of: " + JoinNames(names) + ")");
}

struct TNamedValue {
  int Index;
  std::optional<std::string> Value;
};

// "NAME[:VALUE]": the name's index in `names` and the text after the colon.
TNamedValue NameAndValue(const std::string& what, const std::string& text, const std::vector<std::string>& names) {
  const std::size_t colon = text.find(':');
  // Without a colon, npos makes substr take the whole text and Value stays empty; "wipe:" yields
  // an empty Value, which Number then rejects.
  TNamedValue named{PickName(what, text.substr(0, colon), names), std::nullopt};
  if (colon != std::string::npos) named.Value = text.substr(colon + 1);
  return named;
}

// A plain decimal number ("0.5", "12") above 0 and at most `most`.
double Number(const std::string& what, const std::string& text, double most, const char* hint) {
  bool ok = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
  const double value = ok ? QString::fromStdString(text).toDouble(&ok) : 0;
  // Zero is refused, so "0" throws; "150" as a motion strength is above the 100 limit and throws.
  if (!ok || !(value > 0) || value > most)
    throw TSlideshowSettingError("invalid " + what + " \"" + text + "\" (" + hint + ")");
  return value;
}

}  // namespace

std::string JoinNames(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

const std::vector<std::string>& FitModeNames() {
  static const std::vector<std::string> names = {"stretch", "fit", "fill", "blur"};
  return names;
}

const std::vector<std::string>& TransitionNames() {
  static const std::vector<std::string> names = {"none", "crossfade", "fade-through-black", "wipe", "slide"};
  return names;
}

const std::vector<std::string>& MotionNames() {
  static const std::vector<std::string> names = {"none", "zoom-in", "zoom-out", "pan", "auto"};
  return names;
}

void ParseFitSetting(const std::string& text, TSlideshowSettings* settings) {
  const TNamedValue named = NameAndValue("fit mode", text, FitModeNames());
  const auto fit = static_cast<TFitMode>(named.Index);
  if (named.Value) {
    // A colour on another mode is an error rather than being ignored: "fill:red" throws.
    if (fit != fmFit) throw TSlideshowSettingError("only the fit mode \"fit\" takes a bar colour");
    const QColor colour = QColor::fromString(QString::fromStdString(*named.Value));
    if (!colour.isValid()) throw TSlideshowSettingError("invalid bar colour \"" + *named.Value + "\"");
    // rgb() stores the colour as opaque; Fit is written only after the colour passes, so a bad
    // colour changes neither field.
    settings->BarColour = colour.rgb();
  }
  settings->Fit = fit;
}

void ParseTransitionSetting(const std::string& text, TSlideshowSettings* settings) {
  const TNamedValue named = NameAndValue("transition", text, TransitionNames());
  if (named.Value)
    settings->TransitionTime = std::llround(Number("transition time", *named.Value, 3600, "seconds above 0") * 1e6);
  settings->Transition = static_cast<TTransition>(named.Index);
}

void ParseMotionSetting(const std::string& text, TSlideshowSettings* settings) {
  const TNamedValue named = NameAndValue("motion", text, MotionNames());
  if (named.Value)
    settings->MotionStrength = Number("motion strength", *named.Value, 100, "percent above 0, at most 100") / 100;
  settings->Motion = static_cast<TMotion>(named.Index);
}

std::string BarColourName(std::uint32_t colour) {
  return QColor::fromRgb(colour).name().toStdString();
}

}  // namespace app
