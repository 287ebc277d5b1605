#include "util/DeviceFormats.h"

#include <mutex>

#include "ffbind/AVUtilStubs.h"
#include "ffbind/FFLoad.h"

namespace ffutil {

bool AddDeviceFormats() {
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (ffbind::FFLoader.Loaded(ffbind::avDevice)) return false;
  if (ffbind::FFLoader.Load(ffbind::avDevice)) return true;
  if (ff::av_log) ff::av_log(nullptr, AV_LOG_WARNING, "%s\n", ffbind::FFLoader.LastErrMsg().c_str());
  return false;
}

}  // namespace ffutil
