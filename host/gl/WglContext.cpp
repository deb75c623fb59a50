/*
 * Builds a hidden-window WGL context on Windows and resolves GL entry points for it. Create runs a
 * fixed sequence: register the window class, create a 64x64 window, take its device context and
 * set an RGBA pixel format with depth and stencil. It then makes a short-lived legacy context
 * current only to fetch wglCreateContextAttribsARB, creates the 4.1 core context, makes it current
 * and loads the host GL table. Every failure after the window exists calls Destroy, which releases
 * the context, then the DC, then the window, so a failed Create leaves the object empty.
 */
#ifdef _WIN32

#include <windows.h>

#include "host/gl/WglContext.h"

#include <cstdio>

#include "host/gl/HostGL.h"

namespace fxhost {
namespace {

// From the WGL_ARB_create_context and WGL_ARB_create_context_profile extensions.
constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x00000001;
using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

// One class name is registered per process and shared by the window of every context.
const wchar_t kWindowClass[] = L"QuarnFxHostGLWindow";

// Formats GetLastError into the message, e.g. "GetDC failed (Windows error 5)". It must run right
// after the failing call, before another Windows call can overwrite the thread's last error;
// snprintf truncates to fit the 96-byte buffer.
std::string LastErrorText(const char* what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s failed (Windows error %lu)", what, static_cast<unsigned long>(GetLastError()));
  return buf;
}

bool RegisterWindowClass(std::string* err) {
  // Remembers success so later Create calls skip registration. A class that already exists under
  // this name also counts as success.
  static bool registered = false;
  if (registered) return true;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  // CS_OWNDC gives each window a private DC, so the pixel format set on it and the DC held in dc_
  // stay valid for the window's whole life.
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    if (err) *err = LastErrorText("RegisterClassExW");
    return false;
  }
  registered = true;
  return true;
}

// A pointer wglGetProcAddress answers for an entry point it does not know: some drivers return
// small integers or -1 instead of NULL.
bool IsUsableProc(PROC p) {
  const auto v = reinterpret_cast<intptr_t>(p);
  return !(v == 0 || v == 1 || v == 2 || v == 3 || v == -1);
}

}  // namespace

WglContext::~WglContext() { Destroy(); }

bool WglContext::Create(std::string* err) {
  // Releases any existing window and context first, so calling Create on a live object replaces
  // them instead of leaking them.
  Destroy();
  if (!RegisterWindowClass(err)) return false;
  HWND window = CreateWindowExW(0, kWindowClass, L"fxhost", WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                0, 0, 64, 64, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    if (err) *err = LastErrorText("CreateWindowExW");
    return false;
  }
  // Stored at once so that Destroy can remove the window if any later step fails.
  window_ = window;
  HDC dc = GetDC(window);
  if (dc == nullptr) {
    if (err) *err = LastErrorText("GetDC");
    Destroy();
    return false;
  }
  dc_ = dc;

  PIXELFORMATDESCRIPTOR pfd = {};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  pfd.cDepthBits = 24;
  pfd.cStencilBits = 8;
  pfd.iLayerType = PFD_MAIN_PLANE;
  // ChoosePixelFormat returns the index of the closest match, or 0 if there is none. A window's
  // pixel format can be set only once, which is why each context gets a fresh window.
  const int format = ChoosePixelFormat(dc, &pfd);
  if (format == 0 || !SetPixelFormat(dc, format, &pfd)) {
    if (err) *err = LastErrorText("ChoosePixelFormat/SetPixelFormat");
    Destroy();
    return false;
  }

  // A legacy context only to reach wglCreateContextAttribsARB, which needs a current context.
  HGLRC legacy = wglCreateContext(dc);
  if (legacy == nullptr || !wglMakeCurrent(dc, legacy)) {
    if (err) *err = LastErrorText("wglCreateContext (legacy)");
    if (legacy) wglDeleteContext(legacy);
    Destroy();
    return false;
  }
  // wglGetProcAddress needs a current context. After this the legacy context has served its
  // purpose and is released and deleted before the core context is created.
  const PROC createProc = wglGetProcAddress("wglCreateContextAttribsARB");
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(legacy);
  if (!IsUsableProc(createProc)) {
    if (err) *err = "wglCreateContextAttribsARB is not available (no OpenGL core profile)";
    Destroy();
    return false;
  }
  const auto createContextAttribs = reinterpret_cast<CreateContextAttribsFn>(reinterpret_cast<void*>(createProc));
  // Attribute pairs of key and value, ended by 0: major 4, minor 1, core profile.
  const int attribs[] = {kWglContextMajorVersion, 4, kWglContextMinorVersion, 1,
                         kWglContextProfileMask, kWglContextCoreProfileBit, 0};
  // No share context, so this context shares no GL objects with any other.
  HGLRC context = createContextAttribs(dc, nullptr, attribs);
  if (context == nullptr) {
    if (err) *err = LastErrorText("wglCreateContextAttribsARB (OpenGL 4.1 core)");
    Destroy();
    return false;
  }
  context_ = context;
  // Must come before LoadHostGL, which resolves entry points through the context current on this
  // thread.
  if (!MakeCurrent()) {
    if (err) *err = LastErrorText("wglMakeCurrent");
    Destroy();
    return false;
  }
  // The table is loaded once per process, so a second context reuses the one resolved with the
  // first.
  if (!LoadHostGL(err)) {
    Destroy();
    return false;
  }
  // For checking what a Windows GL stack (or Wine's) really gives: FXHOST_GL_INFO prints it.
  if (GetEnvironmentVariableW(L"FXHOST_GL_INFO", nullptr, 0) > 0) {
    const GLubyte* version = GL().GetString(GL_VERSION);
    std::fprintf(stderr, "fxhost: OpenGL %s on %s\n", version ? reinterpret_cast<const char*>(version) : "?",
                 Renderer().c_str());
  }
  return true;
}

bool WglContext::MakeCurrent() {
  // Without a context this returns false and never calls WGL.
  if (context_ == nullptr) return false;
  return wglMakeCurrent(static_cast<HDC>(dc_), static_cast<HGLRC>(context_)) == TRUE;
}

void WglContext::ReleaseCurrent() { wglMakeCurrent(nullptr, nullptr); }

void WglContext::Destroy() {
  if (context_ != nullptr) {
    // Unbinds first if this context is current on the calling thread, so the thread is not left
    // current on a deleted handle.
    if (wglGetCurrentContext() == static_cast<HGLRC>(context_)) wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(static_cast<HGLRC>(context_));
    context_ = nullptr;
  }
  if (dc_ != nullptr) {
    // The DC belongs to the window, so it is released before the window is destroyed.
    ReleaseDC(static_cast<HWND>(window_), static_cast<HDC>(dc_));
    dc_ = nullptr;
  }
  if (window_ != nullptr) {
    DestroyWindow(static_cast<HWND>(window_));
    window_ = nullptr;
  }
}

std::string WglContext::Renderer() {
  // Returns an empty string when no context is current on this thread or the table has not been
  // loaded yet.
  if (wglGetCurrentContext() == nullptr || GL().GetString == nullptr) return {};
  const GLubyte* s = GL().GetString(GL_RENDERER);
  return s ? reinterpret_cast<const char*>(s) : "";
}

void* WglContext::GetProc(const char* name) {
  const PROC p = wglGetProcAddress(name);
  if (IsUsableProc(p)) return reinterpret_cast<void*>(p);
  // Loaded on the first fallback and kept for the life of the process. It serves the OpenGL 1.1
  // functions such as glClear or glGetError, for which wglGetProcAddress gives no usable pointer.
  static const HMODULE opengl32 = LoadLibraryW(L"opengl32.dll");
  if (opengl32 == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(opengl32, name));
}

}  // namespace fxhost

#endif  // _WIN32
