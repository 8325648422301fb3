#pragma once
// What a fuzz target run under Wine gives its driver (fuzz_driver.cpp) and
// takes from it. The target is a Windows program of the cross build, linked
// with the module's code as it ships (UTF-16 wchar_t, msvcrt's formatting).
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// One input: checks every property the code must keep on it; a broken one
// ends the run through Require. Returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Byte strings the mutator inserts and overwrites with: the tokens of the
// target's input layout (UTF-16LE for wide text).
std::vector<std::string> FuzzTokens();

// Ends the run when the condition is false, keeping the input that broke it.
void Require(bool condition, const char* what);

// UTF-16LE bytes of a wide text, for tokens.
std::string WideBytes(const wchar_t* text);

// The wide text that UTF-16LE bytes spell, up to their first null character.
std::wstring WideTextOf(const uint8_t* bytes, size_t size);
