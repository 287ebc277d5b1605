#pragma once
// Device formats (cameras, screens, sound servers, the filter-graph source)
// belong to libavdevice, which the encoder set loads on demand: the first
// time a format or option name is not known without them, the devices are
// added and the name is looked up again.
namespace ffutil {

// Loads libavdevice, whose loading registers its formats with libavformat,
// unless it is loaded. True when this call added the devices, so that a
// lookup that failed is worth repeating. A library that cannot be loaded
// is reported in the log with the loader's text, and false is returned.
// Any thread; concurrent calls wait for each other.
bool AddDeviceFormats();

}  // namespace ffutil
