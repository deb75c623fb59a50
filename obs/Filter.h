// The "Quarn TileShear" video filter (id quarn_tileshear_filter): OBS's source callbacks.
//
// A frame, on OBS's graphics thread and in its GL context:
//   1. the filter's input (the source, or the filter before this one) is drawn into a texture
//      OBS manages (a GS_RGBA texrender: the picture's own sRGB-encoded 8-bit values, alpha
//      premultiplied by OBS's own blending), bottom row first as the plug-in expects;
//   2. that texture's GL name is the plug-in's input, sampled with sRGB decoding skipped;
//   3. the plug-in draws into a framebuffer over the output texture (GS_RGBA_UNORM), called in
//      the FFGL default state with OBS's state saved before and put back after (GLState.h);
//   4. the output texture is drawn with OBS's default effect, premultiplied, flipped back.
// The effect's host time is OBS's video frame time, counted from the filter's first frame, so it
// runs at the stream's pace; a second draw in the same video frame (the source shown twice)
// draws the frame already made. On a renderer other than OpenGL the filter passes its input
// through and says why once in the log.
#pragma once

struct obs_source_info;

namespace qfx_obs {

// The filter's registration record (valid for the life of the module).
const obs_source_info& FilterInfo();

}  // namespace qfx_obs
