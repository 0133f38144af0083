"""The engine of a measuring run: its configurations and settings, sessions on a display,
the schedule that chooses them, and stopping cleanly when told."""
