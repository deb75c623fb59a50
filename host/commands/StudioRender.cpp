// fxhost studio: render jobs and output naming.
//
// Locking: jobs_ and rendering_ are read and written only under mutex_, from the routes and from
// the job itself; a job's work runs on the GL worker (one at a time) and reaches its entry in
// jobs_ under mutex_ only, and is cancelled through its atomic flag, read between frames. Output
// names are worked out from the out-dir on disk and from members fixed by Open().
#include "host/commands/OutputNames.h"
#include "host/commands/StudioParts.h"
#include "host/media/FramePattern.h"
#include "host/media/VideoIO.h"

namespace fxhost {

using studio::Excerpt;
using studio::ValidUtf8;

bool CheckStudioOutputName(const std::string& name, std::string* err) {
  if (name.empty()) {
    *err = "no output name given";
  } else if (name.size() > 200) {
    *err = "output name too long (at most 200 characters)";
  } else if (!ValidUtf8(name)) {
    *err = "the output name is not valid UTF-8 text";
  } else if (name.find_first_of("/\\:") != std::string::npos || name.find("..") != std::string::npos) {
    *err = "output name '" + Excerpt(name) + "' must be a plain file name: no folder, no '..'";
  } else if (name[0] == '.') {
    *err = "output name '" + Excerpt(name) + "' must not start with '.'";
  } else if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    *err = "output name holds a control character";
  } else if (OutputContainerFor(name) == nullptr) {
    *err = "output name '" + Excerpt(name) + "' must end in " + OutputExtensionList();
  } else {
    // The frame-number patterns and the names no platform may be given, as `render` takes them.
    FramePattern pattern;
    return CheckOutputPattern(name, &pattern, err);
  }
  return false;
}

// The codecs the render form offers, by output extension, as the writer takes them.
studio::json studio::CodecsByExtension() {
  json out = json::object();
  for (const OutputContainer& c : OutputContainers()) {
    json names = json::array();
    for (const OutputCodec& codec : c.codecs) names.push_back(codec.name);
    out[c.extension.substr(1)] = names;
  }
  return out;
}

bool CheckStudioCodec(const std::string& name, const std::string& codec, int width, int height, std::string* err) {
  std::string chosen;
  return ChooseCodec(name, codec, &chosen, err) && CheckCodecSize(chosen, width, height, err);
}

}  // namespace fxhost

namespace fxhost::studio {

// The input's name without folder or extension ("dancer" for the synthetic clip), reduced to
// letters, digits, '-' and '_'.
std::string Studio::InputStem() const {
  std::string stem = o_.input.rfind("synth:", 0) == 0 ? o_.input.substr(6) : fs::u8path(o_.input).stem().u8string();
  for (char& ch : stem) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') ch = '_';
  }
  return stem.empty() ? "clip" : stem.substr(0, 60);
}

// The files a render under `name` writes: the name itself, or for a PNG sequence NAME_0000.png,
// NAME_0001.png, ... (or its pattern filled in).
std::vector<std::string> Studio::OutputFiles(const std::string& name) const { return OutputFileNames(name, frames_); }

// A name is taken by what a render under it would write over, and by an earlier sequence of
// its name pattern (a render would leave a mix of both).
bool Studio::Taken(const std::string& name) const { return !ExistingOutputFiles(outDir_, name, frames_).empty(); }

// After a render under `name` that replaced: the frames of an earlier sequence under the name
// that it did not write over, so that exactly the new sequence is left. Never the input.
int Studio::RemoveEarlierFrames(const std::string& name, const std::vector<std::string>& written) const {
  std::set<std::string> fresh;
  for (const std::string& f : written) fresh.insert(fs::u8path(f).filename().u8string());
  int removed = 0;
  for (const std::string& f : ExistingOutputFiles(outDir_, name, frames_)) {
    const fs::path path = outDir_ / fs::u8path(f);
    FileId id;
    if (fresh.count(f) != 0 || (FileIdOf(path.u8string(), &id) && inputIds_.count(id) != 0)) continue;
    std::error_code ec;
    if (fs::remove(path, ec)) ++removed;
  }
  return removed;
}

// INPUT_PLUGIN_NNN.EXT, the first not taken: "dancer_tileshear_001.mp4".
bool Studio::FreeOutputName(const std::string& ext, std::string* name, std::string* err) const {
  if (OutputContainerFor("x." + ext) == nullptr || ext.find_first_of("./\\%") != std::string::npos) {
    *err = "ext must be " + OutputExtensionList(false);
    return false;
  }
  const std::string& plugin = session_.Info().name;
  std::string word;  // the plug-in's last word, lower case: "tileshear"
  for (char ch : plugin.substr(plugin.find_last_of(' ') == std::string::npos ? 0 : plugin.find_last_of(' ') + 1)) {
    if (std::isalnum(static_cast<unsigned char>(ch)))
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  for (int n = 1; n <= 999; ++n) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", n);
    *name = inputName_ + (word.empty() ? "" : "_" + word) + "_" + number + "." + ext;
    if (!Taken(*name)) return true;
  }
  *err = "no free name left for ." + ext + " in the out-dir";
  return false;
}

// A message for the page: no folder of this machine in it.
std::string Studio::UserWords(std::string message) const {
  const auto strip = [&message](const std::string& folder) {
    if (folder.empty() || folder == "/") return;
    for (size_t at; (at = message.find(folder)) != std::string::npos;) message.erase(at, folder.size());
  };
  strip(outDir_.u8string() + "/");
  strip(o_.outDir + "/");
  const std::string inputDir = fs::u8path(input_.Path()).parent_path().u8string();
  if (!inputDir.empty()) strip(inputDir + "/");
  std::error_code ec;
  strip(fs::current_path(ec).u8string() + "/");
  return message;
}

Reply Studio::StartRender(const std::string& body) {
  const json request = json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("output") || !request["output"].is_string())
    return ErrorReply(400, "expected {\"output\": \"NAME.EXT\", \"codec\": \"...\", \"replace\": false}");
  const std::string name = request["output"].get<std::string>();
  std::string codec;
  if (request.contains("codec") && !request["codec"].is_null()) {
    if (!request["codec"].is_string()) return ErrorReply(400, "codec must be a string");
    codec = request["codec"].get<std::string>();
  }
  bool replace = false;
  if (request.contains("replace")) {
    if (!request["replace"].is_boolean()) return ErrorReply(400, "replace must be true or false");
    replace = request["replace"].get<bool>();
  }
  std::string err;
  if (!CheckStudioOutputName(name, &err) || !CheckStudioCodec(name, codec, width_, height_, &err))
    return ErrorReply(400, err);
  std::error_code ec;
  for (const std::string& f : OutputFiles(name)) {
    const fs::path path = outDir_ / fs::u8path(f);
    if (fs::is_symlink(fs::symlink_status(path, ec)))
      return ErrorReply(400, "'" + f + "' in the out-dir is a symbolic link; choose another name");
    FileId id;
    if (FileIdOf(path.u8string(), &id) && inputIds_.count(id) != 0)
      return ErrorReply(400, "'" + f + "' is the input; it is never written over. Choose another name");
  }
  const std::vector<std::string> taken = ExistingOutputFiles(outDir_, name, frames_);
  if (!replace && !taken.empty()) {
    const std::string more =
        taken.size() > 1 ? " (and " + std::to_string(taken.size() - 1) + " more of its frames)" : "";
    return ErrorReply(409,
                      "'" + taken.front() + "'" + more + " exists in the out-dir; replace it or choose another name");
  }

  RenderOptions ro;
  ro.pluginPath = o_.pluginPath;
  ro.input = o_.input;
  // The out-dir's own '%' is no frame number.
  std::string folder = outDir_.u8string();
  for (size_t at = 0; (at = folder.find('%', at)) != std::string::npos; at += 2) folder.insert(at, "%");
  ro.output = (fs::u8path(folder) / fs::u8path(name)).u8string();
  ro.codec = codec;
  ro.width = width_;
  ro.height = height_;
  ro.frames = o_.frames;  // as `render` with the same options: a whole clip unless a count was given
  ro.fps = o_.fps;
  ro.bpm = o_.bpm;
  ro.settings = NamedValues();
  ro.keepExisting = !replace;
  int id = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rendering_) return ErrorReply(409, "a render is running; one at a time");
    rendering_ = true;
    id = static_cast<int>(jobs_.size()) + 1;
    Job job;
    job.output = name;
    job.total = frames_;
    job.message = "rendering " + name;
    cancel = job.cancel;
    jobs_[id] = job;
  }
  std::fprintf(stderr, "fxhost: studio: rendering %s\n", name.c_str());
  worker_->Post([this, id, ro, name, replace, cancel]() mutable {
    ro.cancelled = [cancel] { return cancel->load(); };
    ro.onFrame = [this, id](int done, int total) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_[id].done = done;
        if (total > 0) jobs_[id].total = total;
      }
      worker_->RunPending();  // pictures asked for meanwhile
    };
    RenderResult result;
    const bool ok = RunRender(ro, &result);
    const int removed = ok && replace ? RemoveEarlierFrames(name, result.written) : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    Job& job = jobs_[id];
    job.state = ok ? "done" : result.cancelled ? "cancelled" : "failed";
    job.done = ok ? result.frames : job.done;
    if (ok) job.total = result.frames;
    for (const std::string& f : result.written) job.files.push_back(fs::u8path(f).filename().u8string());
    job.message = ok                 ? "wrote " + job.output
                  : result.cancelled ? "cancelled after " + std::to_string(job.done) + " of " +
                                           std::to_string(job.total) + " frames; nothing of it was kept"
                                     : UserWords(result.error);
    if (removed > 0)
      job.message +=
          "; removed " + std::to_string(removed) + " frame" + (removed == 1 ? "" : "s") + " of the earlier sequence";
    rendering_ = false;
    std::fprintf(stderr, "fxhost: studio: %s\n", ok ? job.message.c_str() : result.error.c_str());
  });
  return JsonReply({{"job", id}}, 202);
}

Reply Studio::JobStatus(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return ErrorReply(404, "no render job " + std::to_string(id));
  const Job& j = it->second;
  json status = {{"state", j.state},
                 {"done", j.done},
                 {"total", j.total},
                 {"message", j.message},
                 {"output", j.output},
                 {"files", j.files},
                 {"cancelling", j.state == "running" && j.cancel->load()}};
  if (!j.files.empty()) {
    status["file"] = "/api/render/" + std::to_string(id) + "/file";
    status["still"] = "/api/render/" + std::to_string(id) + "/still.png";
  }
  return JsonReply(status);
}

// Asks a running job to stop before its next frame; it removes what it has written.
Reply Studio::CancelRender(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return ErrorReply(404, "no render job " + std::to_string(id));
  if (it->second.state != "running") return ErrorReply(409, "render job " + std::to_string(id) + " is not running");
  it->second.cancel->store(true);
  std::fprintf(stderr, "fxhost: studio: cancelling the render of %s\n", it->second.output.c_str());
  return JsonReply({{"state", "cancelling"}}, 202);
}

// The first file a finished job wrote, under its real path (empty when there is none).
std::string Studio::ResultPath(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second.files.empty()) return "";
  return (outDir_ / fs::u8path(it->second.files.front())).u8string();
}

// The first frame of a finished job's output, read back from the file.
Reply Studio::Still(int id) {
  const std::string path = ResultPath(id);
  if (path.empty()) return ErrorReply(404, "render job " + std::to_string(id) + " has no output");
  InputSource file;
  Image frame;
  std::string err;
  if (!file.Open(path, 0, 0, &err) || !file.Frame(0, 0.0, &frame, &err)) return ErrorReply(500, UserWords(err));
  Unpremultiply(&frame);
  return PngReply(EncodePng(frame));
}

// A finished job's output (a PNG sequence: its first frame), for the page's link.
void Studio::ServeResult(int id, httplib::Response& res) {
  const std::string path = ResultPath(id);
  if (path.empty()) return Send(res, ErrorReply(404, "render job " + std::to_string(id) + " has no output"));
  auto file = std::make_shared<std::FILE*>(std::fopen(path.c_str(), "rb"));
  if (*file == nullptr) return Send(res, ErrorReply(404, "the output is gone from the out-dir"));
  const std::string name = fs::u8path(path).filename().u8string();
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Disposition", "inline; filename=\"" + name + "\"");
  res.set_chunked_content_provider(
      OutputContainerFor(path)->mimeType.c_str(),
      [file](size_t, httplib::DataSink& sink) {
        char buf[1 << 16];
        const size_t n = std::fread(buf, 1, sizeof buf, *file);
        if (n == 0) {
          sink.done();
          return true;
        }
        return sink.write(buf, n);
      },
      [file](bool) { std::fclose(*file); });
}

}  // namespace fxhost::studio
