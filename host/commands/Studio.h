// fxhost studio: a local web page for tuning a plug-in's look on one's own clip.
//
// One plug-in session (RenderSession, loaded through the exports as `render` loads it) is served
// over HTTP on 127.0.0.1. The page (host/commands/studio-page/, built in) and other tools use this API:
//
//   GET  /                      the page (index.html; /studio.js and /studio.css beside it)
//   GET  /api/params            [{"name","display_name","type":"range"|"option","min","max",
//                                 "default","value"[,"options":[...]][,"idle_when":[...]]}, ...];
//                                 an option's default and value are its position in "options";
//                                 idle_when: [{"when":[{"control","position"|"at_most"}],"note"}],
//                                 the plug-in's rules (IdleRules.h) for when it has no effect
//   PUT  /api/params/NAME       body: a JSON number -> 204; out of range 400 {"error"}; unknown 404
//   GET  /api/frame.png?t=S     the output at host time S (default 0) with the current values
//   GET  /api/sheet.png?param=NAME[&count=N][&t=S]
//                               contact sheet of NAME over its range in N steps (default 5, 1..16)
//                               or over all its options, drawn by the `sheet` code
//   GET  /api/preset            the current values as preset text (the --preset format)
//   PUT  /api/preset            body: preset text; every line checked, then all applied -> 204
//   GET  /api/clip              {"width","height","frames","fps","warmup","plugin"}
//   POST /api/render            {"output": "NAME.EXT", "codec": "..."} -> 202 {"job": ID}
//   GET  /api/render/ID         {"state":"running"|"done"|"failed"|"cancelled","done","total",
//                                 "message","output","cancelling"}
//   POST /api/render/ID/cancel  -> 202: the job stops before its next frame and removes its part
//                                 files (a replaced output stays as it was); 409 when not running
//   GET  /api/play?t=S          frames from t on, looping, as multipart/x-mixed-replace PNG parts
//                                 (X-Frame: N), paced to the clip's rate; the last part may be
//                                 X-End: taken (another page's stream), replaced, stopping, failed
//
// Frames are deterministic: each picture comes from a fresh instance that renders the input
// frames k-W..k (k = the frame at t, W = min(k, warm-up)) at host times frame / fps, the last at
// t itself, with FX_DEMO_CLOCK set as `render` sets it, so the same t and values always give the
// same picture, and the picture at a frame time is that of a sheet cell of the same frame.
//
// Threads: HTTP requests are answered on the server's threads; everything that touches GL (the
// session, the input, render jobs) runs on one worker thread that owns the context, in the order
// requests arrive. A render job (RunRender, its own fresh instance and context) runs there too and
// answers waiting picture requests between its frames. One render at a time.
//
// Security: the server binds 127.0.0.1 only; a request whose Host is not 127.0.0.1:PORT or
// localhost:PORT gets 403 (no DNS rebinding); a PUT or POST whose Origin header is present and not
// the page's own (http:// + its Host) gets 403; more (see ScreenRequest in StudioServer.h). Tools that send no Origin (curl, scripts) may change
// state: browsers always send Origin on cross-origin PUT and POST. Render output names are single
// file names (no path separator, no "..", not hidden) inside the out-dir, whose real path is fixed
// at start; an existing symbolic link under the name is refused.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fxhost {

struct StudioOptions {
  std::string pluginPath;
  std::string input;   // see InputSource
  std::string outDir;  // render jobs write here only (created if missing)
  int width = 0, height = 0;  // 0x0: the input's size
  int frames = 0;             // 0: all of a clip or sequence, else 1
  double fps = 0.0;           // 0: a clip's own rate, else 30
  double bpm = 120.0;
  int warmup = 8;             // run-in frames before a picture (as `sheet --warmup`)
  std::vector<std::pair<std::string, std::string>> settings;  // --set and --preset, in order
  std::vector<std::string> settingOrigins;
  int port = 0;  // 0: any free port
};

// An output name a render job may write in the out-dir: one file name ending in an output
// container's extension (OutputContainers in host/media/VideoIO.h), no path separator (either
// kind), no "..", no ':' and no leading '.', no control characters; a frame-number pattern and no
// Windows device name, as `render` takes them (CheckOutputPattern). *err says what is wrong.
bool CheckStudioOutputName(const std::string& name, std::string* err);

// Whether a render job may write `name` with `codec` at width x height: the codec must be one the
// container takes (ChooseCodec; empty: its default) and the size one it can hold (CheckCodecSize).
bool CheckStudioCodec(const std::string& name, const std::string& codec, int width, int height, std::string* err);

// Whether a request may be answered: `host` is the Host header, `origin` the Origin header (empty
// when absent), `changesState` for PUT, POST, PATCH and DELETE. *why explains a refusal.
bool StudioRequestAllowed(int port, const std::string& host, const std::string& origin, bool changesState,
                          std::string* why);

// Serves until SIGINT or SIGTERM (a render job in progress is finished first; a second signal
// quits at once). Prints
// "studio: http://127.0.0.1:PORT/" on stdout once listening. Returns the process exit code; a
// failure to start is reported on stderr with exit code 1.
int RunStudio(const StudioOptions& options);

}  // namespace fxhost
