"""What the three programs are and say: their texts, results files, windows and pictures,
the machine they run on, and one program driven through a session."""
