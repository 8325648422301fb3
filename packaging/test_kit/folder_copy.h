#pragma once
#include <string>

// Copies the folder's files and subfolders into target (made as needed).
bool CopyFolder(const std::wstring& source, const std::wstring& target);
// Makes the folder and any missing parents.
bool MakeFolders(const std::wstring& path);
