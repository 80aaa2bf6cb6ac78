/*
 * Reads a folder in one pass: the wide path becomes bytes for opendir, and each name is classified
 * through the open directory, then stored in wide form.
 */
#include "platform/FolderList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "platform/CodePage.h"

namespace vemora::platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

FolderEntryKind KindOf(int folderFd, const char* name) {
    struct stat info {};
    // Flag 0 follows links, so a dangling link fails here and is listed as Other without ending
    // the listing.
    if (fstatat(folderFd, name, &info, 0) != 0) {
        return FolderEntryKind::Other;
    }
    if (S_ISDIR(info.st_mode)) {
        return FolderEntryKind::Folder;
    }
    if (S_ISREG(info.st_mode)) {
        return FolderEntryKind::File;
    }
    return FolderEntryKind::Other;
}

}  // namespace

bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries) {
    // Cleared before opening, so a failed call leaves no entries from an earlier one.
    entries.clear();
    const std::string path = folder.empty() ? std::string(".") : FileNameToBytes(folder);
    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    if (!dir) {
        return false;
    }
    // The descriptor belongs to the stream and is closed with it; names resolve against it, so no
    // path is joined.
    const int fd = dirfd(dir.get());
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        entries.push_back({FileNameToWide(name), KindOf(fd, entry->d_name)});
    }
    return true;
}

}  // namespace vemora::platform
