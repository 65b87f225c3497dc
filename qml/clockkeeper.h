// SPDX-License-Identifier: MIT
#ifndef VELTRAC_CLOCKKEEPER_H
#define VELTRAC_CLOCKKEEPER_H

// The module's types share the process's clock: the first that needs it running starts it
// when nothing has, and the clock the module started ends once none of them uses it (a clock
// the host started is the host's to end). Called from the thread that controls the clock.
namespace ClockKeeper {

// The caller uses the clock from now on; starts its worker when it is not running, and
// returns whether this call did.
bool acquire();
// For a user: starts the clock's worker again when something ended it since (Destory()).
bool startIfStopped();
// The caller no longer uses the clock.
void release();

} // namespace ClockKeeper

#endif // VELTRAC_CLOCKKEEPER_H
