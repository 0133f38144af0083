"""A PostgreSQL server of one's own: a throwaway cluster (Debian's postgresql 15, initdb
and pg_ctl) in a temporary folder, on a Unix socket there, removed afterwards. Run as the
postgres user when run as root (initdb refuses root), as oneself otherwise. Never a system
cluster. The runner's tests and the lab's benchmark start one."""

from __future__ import annotations

import contextlib
import itertools
import os
import shutil
import socket
import subprocess
import tempfile
from pathlib import Path
from typing import Iterator

BIN = Path("/usr/lib/postgresql/15/bin")


class Server:
    """A cluster in a folder: its socket there, a fresh database for each test."""

    def __init__(self, base: Path, port: int):
        self.base, self.port = base, port
        self.data = base / "data"
        self.names = itertools.count(1)

    def as_owner(self, *command: str) -> list[str]:
        if os.geteuid() == 0:
            return ["runuser", "-u", "postgres", "--", *command]
        return list(command)

    def pg_ctl(self, *args: str) -> None:
        subprocess.run(self.as_owner(str(BIN / "pg_ctl"), "-D", str(self.data), *args),
                       check=True, capture_output=True, timeout=120)

    def start(self) -> None:
        self.pg_ctl("-o", f"-k {self.base} -p {self.port} -c listen_addresses=''",
                    "-l", str(self.base / "log"), "-w", "start")

    def stop(self, mode: str = "fast") -> None:
        self.pg_ctl("-m", mode, "-w", "stop")

    def url(self, database: str, password: str = "") -> str:
        user = "postgres" + (f":{password}" if password else "")
        return f"postgresql://{user}@/{database}?host={self.base}&port={self.port}"

    def new_database(self) -> str:
        """A fresh, empty database's URL."""
        import psycopg
        name = f"test_{next(self.names)}"
        with psycopg.connect(self.url("postgres"), autocommit=True) as admin:
            admin.execute(f"CREATE DATABASE {name}")
        return self.url(name)


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


@contextlib.contextmanager
def throwaway() -> Iterator[Server]:
    """A cluster started in a fresh folder, stopped and removed at the end."""
    base = Path(tempfile.mkdtemp(prefix="glbench-postgres-"))
    if os.geteuid() == 0:
        shutil.chown(base, "postgres", "postgres")
    server = Server(base, free_port())
    try:
        subprocess.run(server.as_owner(str(BIN / "initdb"), "-D", str(server.data), "-A",
                                       "trust", "-U", "postgres", "--no-sync"),
                       check=True, capture_output=True, timeout=300)
        server.start()
        yield server
    finally:
        try:
            server.stop("immediate")
        except subprocess.CalledProcessError:
            pass  # stopped already, or never started
        shutil.rmtree(base, ignore_errors=True)
