"""glbench: the runner of the Veltrandion graphics benchmarks.

Its rooms, and the modules in each, in the order they may import one another: each imports
only what is listed above it (a package's modules sit together, in an order of their own).
  usage                the command line's conventions: exit statuses, bad usage, checked values
  places               files and folders the runner writes to, tried before anything runs
  programs/            what the three programs are and say, and driving one
    formats            what the programs write: the one table of every text the runner knows
    processes          child processes that never outlive the runner
    xdisplay           the X display: a private Xvfb, xdotool and the server's answers
    results            results files read into typed data
    fingerprint        the machine, the GL and the window a figure was measured on
    pictures           a window's content as PNG, and how far two pictures differ
    running            one program running: its console, keys in its window, the close-out
    script             a measuring session's script: step, picture, animation, Esc, Enter
  locations            where the programs, the schema and the version are; building a checkout
  record               a run's record: configurations, sessions, every frame
  statistics/          figures, intervals, plans, comparisons and steps: data in, data out
    estimators         the numbers behind figures: weighted locations, resampling, spreads
    triangles          triangles' steps: frames by triangles drawn, the line, its spread
    figures            a run's figures with their intervals, spread and warnings
    plan               the measuring plan: frames and sessions from the spread and the costs
    compare            comparisons with significance: ratios, intervals, verdicts, pictures
    changepoints       steps in a series of runs: a penalised piecewise-constant fit
  files/               a run's files, written whole and read back
    atomic             files written whole or not at all
    run_json           a run as JSON (run.json, the journal, the history) and back
    journal            journal.jsonl, written as sessions finish, and read back
    run_csv            run.csv: a summary row per program and configuration
    comparison_json    a comparison as JSON for machines
  store/               the history: runs recorded, listed, marked and compared over time
    engine             what a store asks of the engine that keeps it
    compact            a run's sessions and frames packed into one value each
    picture_deltas     a picture kept as its difference from another
    store              the history's operations, one portable SQL for every engine
    migrations         the schema: a store checked, created and migrated on opening
    sqlite             the history in an SQLite file, its pictures beside it
    postgres           the history on a PostgreSQL server a lab shares
    history            the history a user names, opened as one store
    lab                a lab's series, the steps found in them, what changed around each
    trend              a machine's runs in order, each change judged and kept
  output/              what a user reads: the terminal, charts, pages
    text               numbers and prose as people read them, at the terminal's width
    console            the terminal: progress, tables, the fingerprint
    plots              charts of runs and comparisons, as SVG or PNG
    report             the self-contained HTML report of a run or a comparison
    dashboard          the lab's self-contained HTML page of every series
    junit              verdicts as JUnit XML, for a lab's CI
  measuring/           the engine of a measuring run
    signals            a run stopped cleanly by SIGINT, SIGTERM or SIGHUP
    configurations     the configurations as asked for, and the environment each gives
    settings           what a run was asked for: programs, configurations, time, bounds
    measurement        a run's sessions on a display, each recorded as it finishes
    scheduling         which sessions, in rounds: a fixed plan, or a plan within the time
  sides                what a user names (files, folders, RUN#NAME, recorded runs) read in
  commands/            one module per subcommand, as the command line names them
    measure            measure: options to a run's folder, its report and its record
    read               read: the figures of results files, journals and runs
    compare            compare: runs against a base with significance; the regression gate
    report             report: a run's HTML report rebuilt
    history            history: recorded runs listed, trended, marked, exported, deleted
    imports            import: runs made elsewhere recorded, or another history's copied
    dashboard          dashboard: the lab's page written
    play               play: one program started for the user to drive
  cli                  the command line: the subcommands' parsers gathered, and the entry
"""
