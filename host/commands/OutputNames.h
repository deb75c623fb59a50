// The names of output files, one set of rules for `render` and the studio: which frame-number
// patterns an output may hold, which names no platform may be given, and which files a render
// under a name writes or finds from an earlier render under it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/media/FramePattern.h"

namespace fxhost {

// Whether `fileName` (no folder) names a device on Windows: CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM1-9 and LPT1-9 (also with a superscript 1-3), in any case, with any extension and trailing
// spaces ("nul.mov", "Com1.tar.gz", "CON .png"). Windows opens the device for such a name in
// any folder, so a file made under it elsewhere could never be copied there.
bool IsReservedDeviceName(const std::string& fileName);

// The frame-number pattern of an output path (ParseOutputPattern: at most one %d, %Nd or %0Nd,
// only in a PNG sequence; %% for '%'), and no file it can name a Windows device, on any
// platform: "COM%d.png" is refused for its frame 1.
bool CheckOutputPattern(const std::string& path, FramePattern* pattern, std::string* err);

// The file names a render of `frames` frames writes under `name` (a name in a folder, no folder
// itself): `name` itself (its %% resolved), or every frame of a PNG sequence in order.
std::vector<std::string> OutputFileNames(const std::string& name, int frames);

// Whether a render of `frames` frames under `name` writes a PNG sequence (a frame pattern, or
// more than one frame).
bool WritesSequence(const std::string& name, int frames);

// The files in `dir` a render of `frames` frames under `name` would write over, then those of an
// earlier sequence under the same name (a sequence only: other frame numbers of the same name
// pattern), each once, sorted. Symbolic links count; folders do not.
std::vector<std::string> ExistingOutputFiles(const std::filesystem::path& dir, const std::string& name, int frames);

}  // namespace fxhost
