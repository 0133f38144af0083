/*
 * Sets, once, the GL state that every frame draws under: lighting on light 0, fog, blending,
 * several tests, culling, stipples, and the colour, normal and vertex client arrays.
 */
#include "harness/render_state.h"
#include "harness/gl.h"
#include "harness/program_settings.h"

void setup_render_state() {
  glShadeModel(GL_SMOOTH);

  glEnable(GL_POINT_SMOOTH);
  glEnable(GL_FOG);
  glEnable(GL_LIGHT0);
  glEnable(GL_LIGHTING);

  glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
  glHint(GL_FOG_HINT, GL_NICEST);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);

  glEnable(GL_BLEND);
  glEnable(GL_ALPHA_TEST);
  glEnable(GL_AUTO_NORMAL);
  glEnable(GL_COLOR_MATERIAL);
  glEnable(GL_DITHER);
  glEnable(GL_SCISSOR_TEST);
  glEnable(GL_STENCIL_TEST);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_NORMALIZE);
  glEnable(GL_LINE_STIPPLE);

  glPolygonMode(GL_FRONT, GL_FILL);
  glPolygonMode(GL_BACK, GL_LINE);
  // With clockwise_front_faces, clockwise polygons become front faces, which flips the side that
  // is filled, the side drawn as lines and the side culling drops.
  if (program_settings.clockwise_front_faces) glFrontFace(GL_CW);
  glEnable(GL_CULL_FACE);
  glEnable(GL_POLYGON_STIPPLE);

  glEnableClientState(GL_COLOR_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);

  glDrawBuffer(GL_FRONT_AND_BACK);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}
