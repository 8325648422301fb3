#pragma once
// Which files the speed core submits: executables, libraries and controls.
#include <windows.h>

// 1 when the text from a path's last dot to its end is ".exe", ".dll" or
// ".ocx", case ignored; else 0.
int IsCandidateExtension(const wchar_t* extension);
