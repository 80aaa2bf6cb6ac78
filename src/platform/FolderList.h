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
// the process's current folder. Links are followed to find the kind. Paths and
// names are file names as CodePage.h carries them: a byte that is not part of
// well-formed UTF-8 is U+DC00 + byte, so every name leads back to its file.
// False when the folder cannot be listed.
bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries);

}  // namespace vemora::platform
