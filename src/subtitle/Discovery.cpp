/*
 * Decides by file name whether a media file is accepted and picks the external subtitle beside it.
 * A path is split into folder and name, and the name into base and extension, and both the media
 * checks and the subtitle search build on these pieces. The search lists the media file's folder,
 * filters the entries, ranks those left and joins the winner to the folder again. An empty path
 * means no subtitle throughout, and the last function turns it into a null worker.
 */
#include "subtitle/Discovery.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "platform/FolderList.h"

namespace vemora {

namespace {

constexpr wchar_t kFolderSeparator = L'/';
// A subtitle name is longer than the media base by more than this: at least
// one character besides a three-letter extension and its dot.
constexpr size_t kMinSubtitleNameExtra = 3;
// Exact forms only: "SSA" and mixed-case forms such as "Srt" or "Vtt" are not
// taken.
constexpr std::wstring_view kSubtitleExtensions[] = {L"srt", L"SRT", L"ASS", L"ass", L"ssa",
                                                     L"smi", L"SMI", L"vtt", L"VTT"};

// Both views point into the string given to Split, so that string must outlive them.
struct SplitPath {
    std::wstring_view folder;  // up to and including the last '/'
    std::wstring_view name;
};

SplitPath Split(std::wstring_view path) {
    const size_t slash = path.rfind(kFolderSeparator);
    if (slash == std::wstring_view::npos) {
        return {{}, path};
    }
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::wstring_view ExtensionOf(std::wstring_view name) {
    const size_t dot = name.rfind(L'.');
    // A file named just "srt" therefore has the extension "srt"; as a subtitle it still fails the
    // length test in IsCandidate.
    return dot == std::wstring_view::npos ? name : name.substr(dot + 1);
}

std::wstring_view BaseOf(std::wstring_view name) {
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring_view::npos ? name : name.substr(0, dot);
}

bool IsSubtitleExtension(std::wstring_view extension) {
    return std::find(std::begin(kSubtitleExtensions), std::end(kSubtitleExtensions), extension) !=
           std::end(kSubtitleExtensions);
}

// The skip tests, in order, for one folder entry.
bool IsCandidate(const platform::FolderEntry& entry, std::wstring_view mediaName,
                 const std::wstring& lowerBase) {
    if (entry.kind != platform::FolderEntryKind::File) {
        return false;
    }
    if (entry.name == mediaName) {
        return false;
    }
    // For "movie.mkv" the base has 5 characters, so a name needs at least 9: "movie.srt" just
    // passes.
    if (entry.name.size() <= lowerBase.size() + kMinSubtitleNameExtra) {
        return false;
    }
    if (!IsSubtitleExtension(ExtensionOf(entry.name))) {
        return false;
    }
    // Only the beginning is compared, so "movie.eng.srt" passes for "movie.mkv"; the ranking later
    // puts exact bases ahead.
    return ToLowerAscii(std::wstring_view(entry.name).substr(0, lowerBase.size())) == lowerBase;
}

}  // namespace

bool IsSupportedMediaFile(const std::wstring& path) {
    // Splitting off the folder first keeps a dot in a folder name from being read as the start of
    // an extension.
    const std::wstring extension = ToLowerAscii(ExtensionOf(Split(path).name));
    return std::wstring_view(kMediaExtensionList).find(extension) != std::wstring_view::npos;
}

bool IsMoreMediaExtension(const std::wstring& path) {
    const std::wstring extension = ToLowerAscii(ExtensionOf(Split(path).name));
    for (const wchar_t* more : kMoreMediaExtensions) {
        if (extension == more) {
            return true;
        }
    }
    return false;
}

std::wstring FindExternalSubtitlePath(const std::wstring& mediaPath) {
    const SplitPath split = Split(mediaPath);
    if (split.name.empty()) {
        return {};  // a folder, not a file: nothing belongs to it
    }
    const std::wstring lowerBase = ToLowerAscii(BaseOf(split.name));

    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolder(std::wstring(split.folder), entries)) {
        return {};
    }
    struct Candidate {
        bool sameBase;
        std::wstring name;
    };
    std::vector<Candidate> candidates;
    for (platform::FolderEntry& entry : entries) {
        if (IsCandidate(entry, split.name, lowerBase)) {
            // Worked out before the next line moves the name out of the entry.
            const bool sameBase = ToLowerAscii(BaseOf(entry.name)) == lowerBase;
            candidates.push_back({sameBase, std::move(entry.name)});
        }
    }
    // With no elements min_element returns end(), which must not be dereferenced below.
    if (candidates.empty()) {
        return {};
    }
    // Names are compared with their case kept: of "movie.eng.srt", "movie.srt" and "Movie.ass",
    // the last wins, since two share the base and 'M' sorts before 'm'.
    const auto best = std::min_element(candidates.begin(), candidates.end(),
                                       [](const Candidate& a, const Candidate& b) {
                                           if (a.sameBase != b.sameBase) {
                                               return a.sameBase;
                                           }
                                           return a.name < b.name;
                                       });
    // The folder still ends in '/' or is empty, so plain joining gives a valid path.
    return std::wstring(split.folder) + best->name;
}

std::unique_ptr<Subtitle> FindExternalSubtitle(const std::wstring& mediaPath,
                                               SubtitleInterface* sink) {
    std::wstring path = FindExternalSubtitlePath(mediaPath);
    if (path.empty()) {
        return nullptr;
    }
    auto worker = std::make_unique<Subtitle>(std::move(path));
    worker->SetSink(sink);
    return worker;
}

}  // namespace vemora
