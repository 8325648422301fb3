#pragma once
// The few Windows types and keywords that the system-free sources use
// (qor_checksum.h and what includes it), for their native fuzz builds.
#include <stdint.h>

typedef uint32_t DWORD;
typedef uint8_t BYTE;
#define __declspec(x)
#define __cdecl
