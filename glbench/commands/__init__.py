"""The subcommands, one module each, in the order the command line lists them: each adds
its parser (options, help, an example) and runs it. They import the package's modules above
them and never each other."""
