"""python3 -m meshdup_scan, which the command meshdup-scan runs."""
import signal

# An interrupt ends the run by the signal itself, at once and silently, as it ends any command,
# so that a calling shell loop stops too: set before anything that takes time is imported. The
# command meshdup-scan holds an interrupt back (blocked) from before Python starts until here.
# One that a background job ignores stays ignored.
if signal.getsignal(signal.SIGINT) is not signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.SIG_DFL)
signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGINT])

import sys  # noqa: E402

from .cli import main  # noqa: E402

sys.exit(main())
