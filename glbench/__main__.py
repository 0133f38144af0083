"""python3 -m glbench: the runner's command line."""

from glbench.cli import main

raise SystemExit(main())
