// The fixed render state of the whole run.
#pragma once

// Once, right after the window exists and its colour depths are known, before the workload
// prepares: the fixed list of GL states for the whole run.
void setup_render_state();
