#pragma once
// Ctrl-C (and SIGTERM) as the console program's signal handler reports them.
// Long waits - on the probe host, over a large program file - look at the count
// and end at once when it changes while they wait; work started afterwards (such
// as stopping the target) runs as usual. Both calls are async-signal-safe.
void RequestInterruption();
unsigned InterruptionCount();
