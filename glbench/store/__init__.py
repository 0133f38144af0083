"""The history: one schema behind a small engine interface (SQLite, PostgreSQL), the runs
recorded in it, a lab's series and a machine's trend."""
