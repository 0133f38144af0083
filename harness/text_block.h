// The one routine that draws bitmap text.
#pragma once

// Draws NUL-terminated text in white 18-point Helvetica bitmap characters starting at
// (x, y), window pixels from the lower-left corner; each newline starts a line 18 pixels
// lower. Lighting and depth test are off while it draws and on again afterwards; both matrix
// stacks are left as found, GL_MODELVIEW current, white the current colour. Nothing else in
// the suite sets the raster position.
void draw_text_block(double x, double y, const char* text);
