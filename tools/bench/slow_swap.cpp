// A known slowdown, for testing what a comparison can see: loaded into a program with
// LD_PRELOAD, it makes every frame take a set share longer. A frame's time is measured from
// its first glClear to the end of its buffer swap; after the real swap this library sleeps
// SLOW_SWAP_SHARE (0.05: five per cent) of the time the frame took until then. The sleep
// sits inside the frame's timed span, so the frame time grows by that share, whatever the
// program draws. Without SLOW_SWAP_SHARE, or with 0, calls only pass through.
//
//   --config slow:LD_PRELOAD=build/slow_swap.so --config slow:SLOW_SWAP_SHARE=0.05
#include <GL/glx.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "harness/gl.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

double slow_share() {
  static const double share = [] {
    const char* text = std::getenv("SLOW_SWAP_SHARE");
    const double value = text != nullptr ? std::atof(text) : 0.0;
    return value > 0 ? value : 0.0;
  }();
  return share;
}

bool in_frame = false;  // from a frame's first glClear to its swap
Clock::time_point frame_start;

}  // namespace

extern "C" void glClear(GLbitfield mask) {
  static const auto real = next_definition<void (*)(GLbitfield)>("glClear");
  if (!in_frame) {
    in_frame = true;
    frame_start = Clock::now();
  }
  real(mask);
}

extern "C" void glXSwapBuffers(Display* display, GLXDrawable drawable) {
  static const auto real = next_definition<void (*)(Display*, GLXDrawable)>("glXSwapBuffers");
  real(display, drawable);
  if (in_frame && slow_share() > 0) {
    const auto spent = Clock::now() - frame_start;
    std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(spent * slow_share()));
  }
  in_frame = false;
}
