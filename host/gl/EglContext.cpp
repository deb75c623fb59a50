/*
 * Creates a headless OpenGL 4.1 core context through EGL and keeps its display and context handles
 * in EglContext. Create picks a display, either a hardware device display or Mesa's surfaceless
 * display, each cached in a function-local static. It hands that display to CreateOn, which checks
 * extensions, picks a config when needed, creates the context, makes it current and loads the host
 * GL table. Destroy releases only the context; nothing here terminates the cached displays.
 */
#include "host/gl/EglContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>

#include "host/gl/HostGL.h"

namespace fxhost {
namespace {

// Reads the thread's last EGL error, printed as four hex digits, so it must be called right after
// the failing EGL call and before any other EGL call replaces that error.
std::string EglErrorText(const char* what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s failed (EGL error 0x%04X)", what,
                static_cast<unsigned>(eglGetError()));
  return buf;
}

// Whole-word search of a space-separated list. Looking for EGL_EXT_device_drm in
// "EGL_EXT_device_drm_render_node EGL_EXT_device_drm", the first hit is followed by '_' and is
// skipped, the search resumes n characters later, and the second hit matches. A null list gives
// false.
bool HasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

// The one surfaceless display of the process, initialised on first use.
EGLDisplay SurfacelessDisplay(std::string* err) {
  // Set only after eglInitialize succeeds, so a failed attempt is tried again on the next call.
  static EGLDisplay display = EGL_NO_DISPLAY;
  if (display != EGL_NO_DISPLAY) return display;
  const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!HasExtension(clientExts, "EGL_MESA_platform_surfaceless")) {
    if (err) *err = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)";
    return EGL_NO_DISPLAY;
  }
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) {
    if (err) *err = "eglGetPlatformDisplayEXT is not available";
    return EGL_NO_DISPLAY;
  }
  EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (d == EGL_NO_DISPLAY) {
    if (err) *err = EglErrorText("eglGetPlatformDisplayEXT");
    return EGL_NO_DISPLAY;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(d, &major, &minor)) {
    if (err) *err = EglErrorText("eglInitialize");
    return EGL_NO_DISPLAY;
  }
  display = d;
  return display;
}

// The display of the first hardware device the device platform lists (one with a DRM node, not
// Mesa's software device), initialised on first use; EGL_NO_DISPLAY when there is none.
EGLDisplay GpuDeviceDisplay() {
  // Set before any work, so a search that found nothing is not repeated and later calls return
  // EGL_NO_DISPLAY at once.
  static bool looked = false;
  static EGLDisplay display = EGL_NO_DISPLAY;
  if (looked) return display;
  looked = true;
  const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!HasExtension(clientExts, "EGL_EXT_platform_device")) return display;
  auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto queryDeviceString =
      reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (queryDevices == nullptr || queryDeviceString == nullptr || getPlatformDisplay == nullptr) return display;
  EGLDeviceEXT devices[16];
  EGLint count = 0;
  if (!queryDevices(16, devices, &count)) return display;
  for (EGLint i = 0; i < count; ++i) {
    const char* exts = queryDeviceString(devices[i], EGL_EXTENSIONS);
    // The first hardware device whose display initialises is used; devices past the 16 listed are
    // never considered.
    if (HasExtension(exts, "EGL_MESA_device_software") || !HasExtension(exts, "EGL_EXT_device_drm")) continue;
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
    EGLint major = 0, minor = 0;
    if (d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor)) {
      display = d;
      break;
    }
  }
  return display;
}

}  // namespace

EglContext::~EglContext() { Destroy(); }

bool EglContext::Create(std::string* err, Platform platform) {
  // Releases any earlier context first, so Create may be called again on the same object.
  Destroy();
  if (platform == Platform::kGpuDeviceFirst) {
    const EGLDisplay gpu = GpuDeviceDisplay();
    // The GPU attempt gets no err, so its failure text is dropped and only the surfaceless
    // fallback reports one.
    if (gpu != EGL_NO_DISPLAY && CreateOn(gpu, nullptr)) return true;
  }
  EGLDisplay d = SurfacelessDisplay(err);
  if (d == EGL_NO_DISPLAY) return false;
  return CreateOn(d, err);
}

bool EglContext::CreateOn(void* display, std::string* err) {
  EGLDisplay d = display;
  // eglBindAPI is per thread and eglCreateContext makes a context for the bound API, so desktop
  // OpenGL is bound first.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    if (err) *err = EglErrorText("eglBindAPI(EGL_OPENGL_API)");
    return false;
  }
  const char* exts = eglQueryString(d, EGL_EXTENSIONS);
  // With no surface at all, the context must be made current with EGL_NO_SURFACE.
  if (!HasExtension(exts, "EGL_KHR_surfaceless_context")) {
    if (err) *err = "EGL display lacks EGL_KHR_surfaceless_context";
    return false;
  }
  EGLConfig config = EGL_NO_CONFIG_KHR;
  // With EGL_KHR_no_config_context, config stays EGL_NO_CONFIG_KHR; otherwise the first config
  // that renders OpenGL is taken.
  if (!HasExtension(exts, "EGL_KHR_no_config_context")) {
    const EGLint attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(d, attribs, &config, 1, &count) || count < 1) {
      if (err) *err = EglErrorText("eglChooseConfig");
      return false;
    }
  }
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4,
                                   EGL_CONTEXT_MINOR_VERSION, 1,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                   EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                   EGL_NONE};
  EGLContext c = eglCreateContext(d, config, EGL_NO_CONTEXT, contextAttribs);
  if (c == EGL_NO_CONTEXT) {
    if (err) *err = EglErrorText("eglCreateContext (OpenGL 4.1 core)");
    return false;
  }
  // Stored before MakeCurrent, which reads them; on a later failure Destroy can then release the
  // new context.
  display_ = d;
  context_ = c;
  if (!MakeCurrent()) {
    if (err) *err = EglErrorText("eglMakeCurrent");
    Destroy();
    return false;
  }
  // Runs only once the context is current; LoadHostGL writes its own message to err.
  if (!LoadHostGL(err)) {
    Destroy();
    return false;
  }
  return true;
}

bool EglContext::MakeCurrent() {
  if (context_ == nullptr) return false;
  eglBindAPI(EGL_OPENGL_API);  // per thread: the calling thread may not have bound it yet
  return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

void EglContext::ReleaseCurrent() {
  // Static, so it uses the thread's current display instead of display_; with none current there
  // is nothing to release.
  EGLDisplay d = eglGetCurrentDisplay();
  if (d != EGL_NO_DISPLAY) eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void EglContext::Destroy() {
  if (context_ == nullptr) return;
  if (eglGetCurrentContext() == context_) {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display_, context_);
  context_ = nullptr;
  display_ = nullptr;
}

std::string EglContext::Renderer() {
  // Empty when no context is current on this thread or the GL table has no GetString.
  if (eglGetCurrentContext() == EGL_NO_CONTEXT || GL().GetString == nullptr) return {};
  const GLubyte* s = GL().GetString(GL_RENDERER);
  return s ? reinterpret_cast<const char*>(s) : "";
}

void* EglContext::GetProc(const char* name) {
  return reinterpret_cast<void*>(eglGetProcAddress(name));
}

}  // namespace fxhost
