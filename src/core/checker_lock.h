#pragma once
// The checker wrapper is called only under the speed core's mutex, held for
// the scope of the call.
#include "common/mutex_hold.h"

using CheckerLock = MutexHold;
