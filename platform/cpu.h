// Which core a thread runs on, and a single move of the calling thread to
// another core. The move is a hint, not a binding: afterwards the system may
// place the thread wherever it likes again, within the cores it was allowed.
#pragma once

namespace plat {

// The core the calling thread runs on now; -1 where the system cannot say.
int CurrentCpu();

// Moves the calling thread to `cpu` once and leaves it free to be moved
// again. False (and nothing changed) when the thread may not run there or
// the system has no such call.
bool MoveToCpu(int cpu);

}  // namespace plat
