"""glbench: the runner of the Veltrandion graphics benchmarks.

Modules, each importing only those above it in this list:
  formats      what the programs write: the one table of every text the runner recognises
  usage        the command line's conventions: exit statuses, bad usage, checked values
  processes    child processes that never outlive the runner
  locations    where the programs, the schema and the version are; building a checkout
  xdisplay     the X display: a private Xvfb, xdotool and the server's answers
  session      drives one program: console, keys, frames, close-out
  results      results files read into typed data
  fingerprint  the machine, the GL and the window a figure was measured on
  pictures     a window's content as PNG, and how far two pictures differ
  record       a run's record: configurations, sessions, every frame
  stats        statistics of a run: figures with intervals, and warnings
  compare      comparisons with significance: ratios, intervals, verdicts, pictures
  runfile      a run's journal, JSON and CSV; reading the sides a user names
  console      what the terminal shows: progress, tables, the fingerprint
  plots        charts of runs and comparisons, as SVG or PNG
  report       the self-contained HTML report of a run or a comparison
  history      the SQLite history of every recorded run
  measure      a measuring run: interleaved sessions, stopping cleanly when told
  measuring    the measure and play subcommands: options to a run's folder and record
  reading      the subcommands on recorded results: read, compare, report, history, import
  cli          the command line: every subcommand's parser, and the entry
"""
