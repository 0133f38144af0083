"""What a user reads: the terminal's lines and tables, charts, the report and the lab's
page. Formatting only: the figures come computed."""
