"""glbench: the runner of the Veltrandion graphics benchmarks.

Modules, each importing only those above it in this list:
  formats    what the programs write: the one table of every text the runner recognises
  processes  child processes that never outlive the runner
  xdisplay   the X display: a private Xvfb, xdotool and the server's answers
  session    drives one program: console, keys, frames, close-out
  results    results files read into typed data
  stats      statistics of the frames
  compare    comparisons of runs
  runfile    a run's JSON and CSV; reading the sides a user names
  console    what the terminal shows: progress and tables
  plots      PNG plots
  locations  where the programs and the checkout are; building them
  measure    a measuring run: sessions on a display
  cli        the command line
"""
