"""meshdup-scan's tests run the command that make python lays beside the module meshdup
(build/python/meshdup-scan), or the one MESHDUP_SCAN names, and import its package from beside
it."""
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures"


def scan_command():
    # Looked up only by the tests that run it: the other tests here need no module meshdup.
    named = os.environ.get("MESHDUP_SCAN")
    if named:
        return pathlib.Path(named).resolve()
    import meshdup
    return (pathlib.Path(meshdup.__file__).parents[1] / "meshdup-scan").resolve()


def run_scan(*args, cwd=FIXTURES, **kwargs):
    """The command's run: (standard output, standard error, exit status)."""
    done = subprocess.run([str(scan_command()), *map(str, args)], cwd=cwd, capture_output=True,
                          text=True, **kwargs)
    return done.stdout, done.stderr, done.returncode


@pytest.fixture
def scan():
    return run_scan


@pytest.fixture
def fixtures():
    return FIXTURES


@pytest.fixture
def scan_here(capsys, monkeypatch):
    """The same run within the test's own process: much faster, where no signal or exit matters."""
    monkeypatch.syspath_prepend(str(scan_command().parent))
    from meshdup_scan import cli

    def run(*args, cwd=FIXTURES):
        monkeypatch.chdir(cwd)
        try:
            status = cli.main([str(arg) for arg in args])
        except SystemExit as e:  # argparse ends a usage error with one
            status = e.code
        out, err = capsys.readouterr()
        return out, err, status
    return run
