#pragma once
// Collects a child process that we started and no longer wait for (the
// gateway's shell, which runs on after its start-up wait): the UI thread's
// loop reaps it when it ends, so it never lingers as an ended but uncollected
// process. Any thread may hand a child over.

#include <sys/types.h>

namespace lumbra::ui {

void ReapChildWhenEnded(pid_t child);

}  // namespace lumbra::ui
