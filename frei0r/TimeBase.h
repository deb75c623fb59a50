// The unit of f0r_update's time argument. The frei0r interface passes seconds, and MLT (melt,
// Kdenlive, Shotcut) and GStreamer do; ffmpeg's frei0r filter passes milliseconds (the frame's
// pts times its link's time base, times 1000). The module tells the two apart by the library the
// call comes from, so the effect's host time is in seconds with every host.
#pragma once

#include <string>

namespace qfx_frei0r {

// Whether a caller in the file `path` (a library or program) is ffmpeg's filter library or an
// ffmpeg program: libavfilter.so.N, avfilter-N.dll, ffmpeg, ffmpeg.exe, ffplay ...
bool MillisecondHostFile(const std::string& path);

// The same question for the code at `returnAddress` (found through the loader).
bool CallerPassesMilliseconds(const void* returnAddress);

}  // namespace qfx_frei0r

namespace qfx_frei0r {

// Whether the code at `returnAddress` is MLT's frei0r module (libmltfrei0r.so, mltfrei0r.dll),
// which makes one instance per worker thread when it renders in parallel.
bool CallerIsMlt(const void* returnAddress);

}  // namespace qfx_frei0r
