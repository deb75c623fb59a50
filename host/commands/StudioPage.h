// The studio's page: index.html, studio.js and studio.css in host/commands/studio-page/, plain
// HTML, CSS and JS fetching nothing from outside. The build embeds them in the program (the
// generated StudioPageFiles.h, see cmake/EmbedFiles.cmake); they are served from there, under the
// content security policy below, which allows no inline script or style.
#pragma once

#include <cstring>
#include <string>

#include "StudioPageFiles.h"

namespace fxhost {

inline constexpr const char kStudioPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// The embedded file served at `path` ("/" is index.html), or null.
inline const EmbeddedFile* StudioPageFile(const std::string& path) {
  const std::string name = path == "/" ? "/index.html" : path;
  for (const EmbeddedFile& f : kStudioPageFiles) {
    if (name == f.path) return &f;
  }
  return nullptr;
}

// The Content-Type of an embedded file, by its extension.
inline const char* StudioPageType(const EmbeddedFile& f) {
  const char* dot = std::strrchr(f.path, '.');
  const std::string ext = dot != nullptr ? dot : "";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  return "text/html; charset=utf-8";
}

}  // namespace fxhost
