// The reshape callback.
#pragma once

// GLUT reshape callback: viewport, aspect-preserving projection, the program's camera.
void reshape_window(int width, int height);
