// The frame around the workload's draw.
#pragma once

// GLUT display callback: one timed frame (clear, lights from frame_counter, model transform,
// the workload's draw, the overlay, swap), then the report, unless the frame was drawn at
// counter 0 and the program does not report that step.
void display_frame();
