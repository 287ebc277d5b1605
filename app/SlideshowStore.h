#pragma once
// The window's slideshow settings kept between runs, in
// $XDG_CONFIG_HOME/fotoreel/fotoreel.conf (~/.config when unset). Only the
// window reads and writes them; the companion takes its flags instead.
#include "app/SlideshowSettings.h"

namespace app {

// The stored settings; missing or unreadable values keep their defaults.
TSlideshowSettings LoadSlideshowSettings();
// Writes them back; a store that cannot be written is not an error (the
// settings then last until the window closes).
void SaveSlideshowSettings(const TSlideshowSettings& settings);

}  // namespace app
