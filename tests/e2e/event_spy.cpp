// A test probe loaded into a program with LD_PRELOAD: it logs, one line each, the input that
// the program's GLUT callbacks receive and the values by which each frame shows its frame
// counter, so a test can replay the inputs against what the frames drew.
//
//   key K          the keyboard callback got character code K
//   mouse B S      the mouse callback got button B in state S
//   idle           the idle callback ran
//   frame          a frame began (its first glClear)
//   rotate A       glRotated's angle in degrees (counter + 45 where the model turns)
//   position X     the light position's first component (atan of the counter), as a float
//   shininess N    the material shininess (the counter's remainder by 64)
//
// EVENT_SPY_LOG names the log file; without it the probe only passes calls through.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "harness/gl.h"

namespace {

std::FILE* log_file() {
  static std::FILE* file = [] {
    const char* path = std::getenv("EVENT_SPY_LOG");
    std::FILE* opened = path != nullptr ? std::fopen(path, "w") : nullptr;
    // Unbuffered: every line is in the file before the call it describes goes on, so a run
    // that ends inside a callback (Esc) loses nothing.
    if (opened != nullptr) std::setvbuf(opened, nullptr, _IONBF, 0);
    return opened;
  }();
  return file;
}

template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using KeyboardCallback = void (*)(unsigned char, int, int);
using MouseCallback = void (*)(int, int, int, int);
using IdleCallback = void (*)();

KeyboardCallback program_keyboard = nullptr;
MouseCallback program_mouse = nullptr;
IdleCallback program_idle = nullptr;

void logged_keyboard(unsigned char key, int x, int y) {
  if (std::FILE* log = log_file()) std::fprintf(log, "key %d\n", key);
  program_keyboard(key, x, y);
}

void logged_mouse(int button, int state, int x, int y) {
  if (std::FILE* log = log_file()) std::fprintf(log, "mouse %d %d\n", button, state);
  program_mouse(button, state, x, y);
}

void logged_idle() {
  if (std::FILE* log = log_file()) std::fprintf(log, "idle\n");
  program_idle();
}

}  // namespace

extern "C" {

void glutKeyboardFunc(KeyboardCallback callback) {
  static const auto real = next_definition<void (*)(KeyboardCallback)>("glutKeyboardFunc");
  program_keyboard = callback;
  real(callback != nullptr ? logged_keyboard : nullptr);
}

void glutMouseFunc(MouseCallback callback) {
  static const auto real = next_definition<void (*)(MouseCallback)>("glutMouseFunc");
  program_mouse = callback;
  real(callback != nullptr ? logged_mouse : nullptr);
}

void glutIdleFunc(IdleCallback callback) {
  static const auto real = next_definition<void (*)(IdleCallback)>("glutIdleFunc");
  program_idle = callback;
  real(callback != nullptr ? logged_idle : nullptr);
}

void glClear(GLbitfield mask) {
  static const auto real = next_definition<void (*)(GLbitfield)>("glClear");
  if (std::FILE* log = log_file()) std::fprintf(log, "frame\n");
  real(mask);
}

void glRotated(GLdouble angle, GLdouble x, GLdouble y, GLdouble z) {
  static const auto real =
      next_definition<void (*)(GLdouble, GLdouble, GLdouble, GLdouble)>("glRotated");
  if (std::FILE* log = log_file()) std::fprintf(log, "rotate %.17g\n", angle);
  real(angle, x, y, z);
}

void glLightfv(GLenum light, GLenum name, const GLfloat* values) {
  static const auto real = next_definition<void (*)(GLenum, GLenum, const GLfloat*)>("glLightfv");
  if (name == GL_POSITION) {
    if (std::FILE* log = log_file()) std::fprintf(log, "position %.9g\n", values[0]);
  }
  real(light, name, values);
}

void glMaterialfv(GLenum face, GLenum name, const GLfloat* values) {
  static const auto real =
      next_definition<void (*)(GLenum, GLenum, const GLfloat*)>("glMaterialfv");
  if (name == GL_SHININESS) {
    if (std::FILE* log = log_file()) std::fprintf(log, "shininess %.9g\n", values[0]);
  }
  real(face, name, values);
}

}  // extern "C"
