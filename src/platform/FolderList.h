// Folder listing: the names in one folder and what kind of thing each is, in
// place of FindFirstFile / FindNextFile over folder + "*.*".
//
// Pure function of the file system; any thread.
#pragma once

#include <string>
#include <vector>

namespace vemora::platform {

enum class FolderEntryKind {
    File,    // a regular file, or a link to one
    Folder,  // a folder, or a link to one
    Other,   // anything else: a device, a pipe, a socket, a dangling link
};

struct FolderEntry {
    std::wstring name;
    FolderEntryKind kind = FolderEntryKind::Other;
};

// Every entry of folder except "." and "..", in the order the file system
// gives them. folder is a wide path with or without its final '/'; empty means
// the process's current folder. Links are followed to find the kind. Names
// that are not well-formed UTF-8 are left out: they have no wide form that
// would lead back to the same file. False when the folder cannot be listed.
bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries);

}  // namespace vemora::platform
