/*
 * Starts a private Xvfb display, points libobs at it through EGL on X11, and brings up libobs with
 * an OpenGL video pipeline of the requested size. It then loads only the allowed modules, plus one
 * optional module file, and registers Draw as a main render callback. RunInFrame and Draw share a
 * single job slot under a mutex: the caller fills it and waits, and Draw takes the job on the
 * graphics thread, runs it, then wakes the caller. ReadSource is meant to run inside such a job
 * and keeps its render target and stage surface between calls. Stop undoes Start and reports
 * libobs's remaining allocations.
 */
#include "tests/obs/ObsHost.h"

#include <GL/glcorearb.h>

#include <EGL/egl.h>
#include <X11/Xlib.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <graphics/vec4.h>
#include <link.h>
#include <mutex>
#include <obs-nix-platform.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <util/bmem.h>

#include "tests/obs/Processes.h"

namespace qfxtest {

// Holds at most one job. The mutex guards both `job` and `pending`, and `cv` tells RunInFrame when
// `pending` has been cleared.
struct ObsHost::Jobs {
  std::mutex mutex;
  std::condition_variable cv;
  std::function<void()> job;
  bool pending = false;
};

namespace {

// "/a/b/m.so" gives "/a/b", a name with no slash gives ".", and "/m.so" gives "".
std::string Dirname(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Strips the folder and the last extension only: "/a/b/quarn-tileshear.so" gives
// "quarn-tileshear", and "x.y.z" gives "x.y".
std::string Basename(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Passed through obs_find_modules2's void pointer. `allowed` points at the caller's list and must
// outlive the search. `loaded` holds each module opened and initialised, and `failure` gathers the
// reasons Start reports.
struct ModuleSearch {
  const std::vector<std::string>* allowed;
  std::string extraPath;
  std::vector<std::string> loaded;
  std::string failure;
};

void FoundModule(void* param, const obs_module_info2* info) {
  auto* search = static_cast<ModuleSearch*>(param);
  bool allowed = false;
  for (const std::string& name : *search->allowed) allowed = allowed || name == info->name;
  // An installed copy of the module under test is never loaded in place of the build's.
  const bool extra = !search->extraPath.empty() && Basename(info->bin_path) == Basename(search->extraPath) &&
                     std::string(info->bin_path).rfind(Dirname(search->extraPath), 0) == 0;
  if (!allowed && !extra) return;
  // Allowed modules are only taken from a path containing "/obs-plugins/", so a same-named copy
  // found in another folder is skipped.
  if (!extra && std::strstr(info->bin_path, "/obs-plugins/") == nullptr) return;
  // A name already loaded is skipped, so only the first folder that yields a module is used.
  for (const std::string& name : search->loaded)
    if (name == info->name) return;
  obs_module_t* module = nullptr;
  const int rc = obs_open_module(&module, info->bin_path, info->data_path);
  // A failed module is recorded in `failure` and not in `loaded`, so Start's later check fails
  // with this reason.
  if (rc != MODULE_SUCCESS) {
    search->failure += std::string(" ") + info->name + " (open: " + std::to_string(rc) + ")";
    return;
  }
  if (!obs_init_module(module)) {
    search->failure += std::string(" ") + info->name + " (init)";
    return;
  }
  search->loaded.push_back(info->name);
}

// Mesa keeps a few blocks for the life of the process, referenced only from globals of its own
// libraries: the record of each EGL display opened (libEGL_mesa), the names of the GL entry
// points glvnd asks it for on the first eglMakeCurrent (libglapi, which libEGL_mesa loads), and
// some of the driver's (swrast_dri.so, llvmpipe). OBS's eglTerminate at obs_shutdown unloads the
// driver, and glvnd's libEGL unloads the vendor library from its destructor at exit, both before
// the leak check of the sanitizer build runs: with those globals unmapped the blocks look leaked,
// from an "<unknown module>" that no suppression can name. A process with no EGL display of its
// own open besides OBS's sees exactly that. Kept loaded to the end, Mesa's libraries keep their
// blocks reachable, or at least named (tests/lsan.supp names the driver), while anything of ours
// left is still reported. Only libraries already loaded are kept; nothing is loaded here.
void KeepMesaLoaded() {
  // Starts with libEGL_mesa; the callback adds every loaded object whose name ends in "_dri.so".
  std::vector<std::string> keep = {"libEGL_mesa.so.0"};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const std::string suffix = "_dri.so";
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
          static_cast<std::vector<std::string>*>(data)->push_back(name);
        // Returning 0 makes dl_iterate_phdr go on through every loaded object.
        return 0;
      },
      &keep);
  // RTLD_NOLOAD only returns a handle for a library already mapped. RTLD_NODELETE keeps it mapped
  // after the last dlclose. The handle is never closed.
  for (const std::string& name : keep) dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

// Stop checks each resource on its own, so this also releases a Start that failed halfway or a
// host already stopped.
ObsHost::~ObsHost() { Stop(); }

bool ObsHost::Start(const std::vector<std::string>& modules, const std::string& extraModule, int width, int height,
                    std::string* err) {
  std::string display;
  xvfb_ = StartXvfb(&display, err);
  if (xvfb_ < 0) return false;
  // libobs opens the display again by name (its hotkeys): DISPLAY names ours.
  setenv("DISPLAY", display.c_str(), 1);
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) {
    *err = "XOpenDisplay(" + display + ") failed";
    return false;
  }
  obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
  obs_set_nix_platform_display(display_);
  static const std::string config = std::string(QFX_TEST_OUTPUT_DIR) + "/obs_module_config";
  if (!obs_startup("en-US", config.c_str(), nullptr)) {
    *err = "obs_startup failed";
    return false;
  }
  // Set right after obs_startup succeeds, so any later failure in Start still leads Stop to call
  // obs_shutdown.
  started_ = true;
  obs_video_info ovi = {};
  ovi.graphics_module = "libobs-opengl";
  ovi.fps_num = 30;
  ovi.fps_den = 1;
  // Base and output have the same size, so the canvas is never scaled.
  ovi.base_width = ovi.output_width = static_cast<uint32_t>(width);
  ovi.base_height = ovi.output_height = static_cast<uint32_t>(height);
  ovi.output_format = VIDEO_FORMAT_RGBA;
  ovi.adapter = 0;
  ovi.gpu_conversion = true;
  ovi.colorspace = VIDEO_CS_709;
  ovi.range = VIDEO_RANGE_FULL;
  ovi.scale_type = OBS_SCALE_BICUBIC;
  const int rc = obs_reset_video(&ovi);
  if (rc != OBS_VIDEO_SUCCESS) {
    *err = "obs_reset_video with libobs-opengl failed (" + std::to_string(rc) + ")";
    return false;
  }
  // Runs after obs_reset_video, once the graphics context exists, so the EGL and driver libraries
  // OBS opened are among those found.
  KeepMesaLoaded();
  ModuleSearch search;
  search.allowed = &modules;
  if (!extraModule.empty()) {
    search.extraPath = extraModule;
    const std::string data = Dirname(extraModule) + "/data/%module%";
    // OBS replaces "%module%" with the module's name when it looks for that module's data.
    obs_add_module_path((Dirname(extraModule) + "/").c_str(), data.c_str());
  }
  obs_find_modules2(FoundModule, &search);
  // Every allowed name, plus the extra file's base name (for example "quarn-tileshear"), must
  // appear in `loaded`. The first one missing fails Start.
  std::vector<std::string> wanted = modules;
  if (!extraModule.empty()) wanted.push_back(Basename(extraModule));
  for (const std::string& name : wanted) {
    bool found = false;
    for (const std::string& l : search.loaded) found = found || l == name;
    if (!found) {
      *err = "module " + name + " was not loaded;" + search.failure;
      return false;
    }
  }
  obs_post_load_modules();
  // Created before the callback is registered, so Draw never sees a null `jobs_`.
  jobs_ = new Jobs;
  obs_add_main_render_callback(&ObsHost::Draw, this);
  callbackAdded_ = true;
  return true;
}

void ObsHost::Draw(void* param, uint32_t, uint32_t) {
  auto* host = static_cast<ObsHost*>(param);
  Jobs& jobs = *host->jobs_;
  std::function<void()> job;
  {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    // With no job waiting, the frame passes untouched.
    if (!jobs.pending) return;
    // The job is moved out and run without the lock held. `pending` stays true until it returns.
    job = std::move(jobs.job);
  }
  job();
  {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    // Clearing `pending` only after the job ends is what lets RunInFrame's wait mean "the job has
    // finished".
    jobs.pending = false;
  }
  jobs.cv.notify_all();
}

bool ObsHost::RunInFrame(const std::function<void()>& job, double seconds) {
  std::unique_lock<std::mutex> lock(jobs_->mutex);
  // Replaces whatever is in the slot; Draw picks it up on its next frame.
  jobs_->job = job;
  jobs_->pending = true;
  // The predicate covers spurious wakeups; a notify alone does not end the wait.
  const bool done = jobs_->cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !jobs_->pending; });
  // On timeout the job is withdrawn so no later frame runs it. If Draw has already taken it, it
  // still runs to the end.
  if (!done) {
    jobs_->pending = false;
    jobs_->job = nullptr;
  }
  return done;
}

fxhost::Image ObsHost::ReadSource(obs_source_t* source, bool withFilters) {
  fxhost::Image image;
  const uint32_t cx = obs_source_get_width(source), cy = obs_source_get_height(source);
  // A zero-sized source returns the empty default Image before any GPU object is made.
  if (cx == 0 || cy == 0) return image;
  // Created on first use and reused by later calls.
  if (texrender_ == nullptr) texrender_ = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
  gs_texrender_reset(texrender_);
  if (!gs_texrender_begin(texrender_, cx, cy)) return image;
  // Linear sRGB is turned off for the draw, and the previous setting is restored afterwards.
  const bool linear = gs_set_linear_srgb(false);
  vec4 clear;
  vec4_zero(&clear);
  gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
  // Maps source pixel coordinates one to one onto the texture.
  gs_ortho(0.0f, static_cast<float>(cx), 0.0f, static_cast<float>(cy), -100.0f, 100.0f);
  gs_blend_state_push();
  // Over the zero clear, colour ends as colour times source alpha and alpha as source alpha; these
  // are the premultiplied values the header describes.
  gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
  if (withFilters)
    obs_source_video_render(source);
  else
    obs_source_default_render(source);
  gs_blend_state_pop();
  gs_set_linear_srgb(linear);
  gs_texrender_end(texrender_);
  // A stage surface of another size is destroyed, and the next line recreates it at the source's
  // size.
  if (stage_ != nullptr && (gs_stagesurface_get_width(stage_) != cx || gs_stagesurface_get_height(stage_) != cy)) {
    gs_stagesurface_destroy(stage_);
    stage_ = nullptr;
  }
  if (stage_ == nullptr) stage_ = gs_stagesurface_create(cx, cy, GS_RGBA);
  gs_stage_texture(stage_, gs_texrender_get_texture(texrender_));
  uint8_t* data = nullptr;
  uint32_t linesize = 0;
  // A failed map returns an empty image, not a partial one.
  if (!gs_stagesurface_map(stage_, &data, &linesize)) return image;
  image.Resize(static_cast<int>(cx), static_cast<int>(cy));
  // Rows are copied one at a time because linesize may include padding. Only cx*4 bytes are taken
  // from each row, for example 128 for a 32-pixel-wide source.
  for (uint32_t y = 0; y < cy; ++y) std::memcpy(image.Pixel(0, static_cast<int>(y)), data + y * linesize, cx * 4);
  gs_stagesurface_unmap(stage_);
  return image;
}

long ObsHost::Stop() {
  long left = -1;
  if (started_) {
    // Removed first, so Draw cannot run while the host is taken apart.
    if (callbackAdded_) obs_remove_main_render_callback(&ObsHost::Draw, this);
    callbackAdded_ = false;
    if (texrender_ != nullptr || stage_ != nullptr) {
      // The texrender and stage surface are destroyed inside the graphics context, before
      // obs_shutdown ends it.
      obs_enter_graphics();
      gs_texrender_destroy(texrender_);
      gs_stagesurface_destroy(stage_);
      obs_leave_graphics();
      texrender_ = nullptr;
      stage_ = nullptr;
    }
    obs_shutdown();
    started_ = false;
    // Counted after obs_shutdown, so the number is the libobs allocations still held.
    left = bnum_allocs();
  }
  // Deleting null does nothing, so a second Stop, such as the destructor's, passes here
  // harmlessly.
  delete jobs_;
  jobs_ = nullptr;
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
  display_ = nullptr;
  ::qfxtest::Stop(xvfb_);
  xvfb_ = -1;
  return left;
}

int ProgramObjectCount() {
  // Looked up once through EGL, on the first call.
  static const auto isProgram = reinterpret_cast<PFNGLISPROGRAMPROC>(eglGetProcAddress("glIsProgram"));
  int count = 0;
  // Counts names 1 through 65536 only; program names above that are not seen.
  for (GLuint name = 1; name <= 65536; ++name) count += isProgram(name) == GL_TRUE ? 1 : 0;
  return count;
}

obs_data_t* FilterSettings(const std::vector<std::pair<std::string, std::string>>& values) {
  obs_data_t* data = obs_data_create();
  for (const auto& [name, value] : values) {
    char* end = nullptr;
    // Only a value that parses completely becomes a double: "0.8" is a number, "Luma Key" a
    // string. The empty check matters because strtod leaves `end` on the terminator for "" as
    // well.
    const double number = std::strtod(value.c_str(), &end);
    if (!value.empty() && end != nullptr && *end == '\0')
      obs_data_set_double(data, name.c_str(), number);
    else
      obs_data_set_string(data, name.c_str(), value.c_str());
  }
  return data;
}

int MaxDifference(const fxhost::Image& a, const fxhost::Image& b, double* mean) {
  // 256 is beyond any real channel difference (at most 255), so it marks pictures that cannot be
  // compared.
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return 256;
  int worst = 0;
  double sum = 0.0;
  for (size_t i = 0; i < a.rgba.size(); ++i) {
    const int d = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    worst = d > worst ? d : worst;
    sum += d;
  }
  // The mean runs over every byte, alpha included. Empty pictures give 0.
  if (mean != nullptr) *mean = a.rgba.empty() ? 0.0 : sum / static_cast<double>(a.rgba.size());
  return worst;
}

}  // namespace qfxtest
