"""A run's files in its folder (run.json, journal.jsonl, run.csv, comparison.json), written
whole, and read back."""
