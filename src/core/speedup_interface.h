#pragma once
// The speed core's primary interface: IUnknown's three operations, nothing more.
#include <windows.h>
#include <unknwn.h>

struct ISpeedup : public IUnknown {};
