// Clips in and out through Debian's ffmpeg, one header per concern:
//   FfmpegTools.h       finding ffmpeg and ffprobe; how every child is given a path
//   FrameRate.h         the frame rates a render takes and the fractions ffmpeg is given
//   OutputContainers.h  the output containers, one row each, and the choice of a codec
//   ClipProbe.h         what ffprobe says about a clip (size, orientation, rate, audio, frame times)
//   VideoReader.h       decoding a clip into RGBA frames
//   VideoWriter.h       encoding RGBA frames into a container, or a PNG sequence
#pragma once

#include "host/media/ClipProbe.h"
#include "host/media/FfmpegTools.h"
#include "host/media/FrameRate.h"
#include "host/media/OutputContainers.h"
#include "host/media/VideoReader.h"
#include "host/media/VideoWriter.h"
