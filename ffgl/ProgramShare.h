// One set of programs per GL context. Every program an FFGLShader starts is looked up here first,
// by the GL context current on the calling thread, its name and its two texts: owners in the same
// context with the same texts (the passes of several instances of one effect) hold one program
// together, so a second instance compiles nothing and its programs are already warm. Contexts that
// are not the same context never share, even when they share objects.
//
// A program belongs to its holders: the last one to let go releases it (a GL call, with its context
// current) or abandons it (no GL call, for a teardown without a current context). A program's
// uniform values are shared with it: every draw sends every value it relies on (sampler units are
// the same for every holder, since they come with the text's owner).
//
// The registry is safe to use from several threads, each with its own context current. The GL work
// of one entry (compiling, linking, deleting) happens only on a thread where its context is current.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ffglex {

struct SharedProgram;

namespace ProgramShare {

// A holder's share of one program. `*compiled` is true when this call made a new entry: the caller
// then compiles it (StartCompile) and finishes it (FinishCompile); otherwise the entry is ready,
// failed or still being linked by another holder of the same context.
std::shared_ptr<SharedProgram> Acquire(const char* name, const std::string& vertexText,
                                       const std::string& fragmentText, bool* compiled);
// Hands the texts of a new entry to the compiler and links without waiting.
void StartCompile(SharedProgram& entry, const std::string& vertexText, const std::string& fragmentText);
// Waits for the entry's link (the first holder to ask does it; a failure is logged to the host
// then). The program, or 0 when the entry failed.
GLuint FinishCompile(SharedProgram& entry);
// A holder lets go. The last holder deletes the program (release) or forgets it (abandon). A
// failed entry has nothing left to delete.
void Release(std::shared_ptr<SharedProgram>& holder);
void Abandon(std::shared_ptr<SharedProgram>& holder);

// Programs compiled on the calling thread since it started: an instance's GL initialisation sees
// from it whether it compiled anything or found every program made (and warmed) by another.
uint64_t CompiledOnThisThread();

// >>introspection, for tests and diagnostics
struct Record {
  std::string name;
  GLuint program = 0;
  int holders = 0;
  bool drawn = false;  // recorded only in the debug-stats build
};
// The programs of the current context that are ready, in the order they were made.
std::vector<Record> ProgramsOfCurrentContext();
// Every entry of every context (ready, pending or failed).
size_t EntryCount();

// Debug-stats build: marks the program as drawn in the current context (a draw calls this with the
// program in use). Without QFX_DEBUG_STATS nothing is recorded.
void NoteDrawn(GLuint program);
// Forgets every drawn mark of the current context.
void ClearDrawnMarks();

}  // namespace ProgramShare
}  // namespace ffglex
