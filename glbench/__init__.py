"""glbench: the runner of the Veltrandion graphics benchmarks.

Modules, each importing only those above it in this list:
  formats            what the programs write: the one table of every text the runner recognises
  usage              the command line's conventions: exit statuses, bad usage, checked values
  processes          child processes that never outlive the runner
  locations          where the programs, the schema and the version are; building a checkout
  xdisplay           the X display: a private Xvfb, xdotool and the server's answers
  session            drives one program: console, keys, frames, close-out
  results            results files read into typed data
  fingerprint        the machine, the GL and the window a figure was measured on
  pictures           a window's content as PNG, and how far two pictures differ
  record             a run's record: configurations, sessions, every frame
  estimators         the numbers behind figures: weighted locations, resampling, spreads
  changepoints       steps in a series of runs: a penalised piecewise-constant fit
  stats              statistics of a run: figures with intervals, and warnings
  plan               the measuring plan: frames and sessions from the spread and the costs
  compare            comparisons with significance: ratios, intervals, verdicts, pictures
  runfile            a run's journal, JSON and CSV, and reading each of them back
  console            what the terminal shows: progress, tables, the fingerprint
  plots              charts of runs and comparisons, as SVG or PNG
  report             the self-contained HTML report of a run or a comparison
  store              the history's one schema and its operations, for every engine
  store_sqlite       the history in an SQLite file, its pictures beside it
  store_postgres     the history on a PostgreSQL server a lab shares
  history            the history a user names, opened as one store
  lab                a lab's series, the steps found in them, what changed around each
  dashboard          the lab's self-contained HTML page of every series
  measurement        a measuring run's sessions, stopping cleanly when told
  scheduling         which sessions, in rounds: a fixed plan, or a plan within a budget
  sides              what a user names (files, folders, RUN#NAME, recorded runs) read into runs
  commands.measure   measure: options to a run's folder, its report and its record
  commands.read      read: the figures of results files, journals and runs
  commands.compare   compare: runs against a base with significance; the regression gate
  commands.report    report: a run's HTML report rebuilt
  commands.history   history: recorded runs listed, trended, marked, exported, deleted
  commands.imports   import: runs made elsewhere recorded, or another history's copied
  commands.dashboard dashboard: the lab's page written
  commands.play      play: one program started for the user to drive
  cli                the command line: the subcommands' parsers gathered, and the entry
"""
