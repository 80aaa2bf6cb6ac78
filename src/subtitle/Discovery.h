// What the engine accepts by file name, and which external subtitle file
// belongs to a media file.
//
// Both run on the host's thread inside open or probe, before any worker thread
// of the instance starts. They read the file system (FindExternalSubtitle)
// and nothing else; no state of their own.
//
// Paths are wide and use '/' between folders. Name splitting: the file name
// is the part after the last '/' (the whole path without one), the folder the
// part up to and including that '/' (empty: the current folder); a name's
// extension is the part after its last '.' and its base the part before it
// (both the whole name when it has no '.').
#pragma once

#include <memory>
#include <string>

#include "subtitle/Subtitle.h"
#include "subtitle/SubtitleInterface.h"

namespace vemora {

// The media extensions, used verbatim as one text (the space before "*.tp"
// and the repeated entries are part of it).
inline constexpr wchar_t kMediaExtensionList[] =
    L"*.aac,*.ac3,*.amr,*.ape,*.mp3,*.flac,*.midi,*.wav,*.wma,*.ogg,*.amv,*.mkv,*.mod,*.mts,"
    L"*.ogm,*.f4v,*.flv,*.hlv,*.asf,*.avi,*.wm,*.wmp,*.wmv,*.ram,*.rm,*.rmvb,*.rpm,*.rt,*.smi,"
    L"*.dat,*.m1v,*.m2p,*.m2t,*.m2ts,*.m2v,*.mp2v, *.tp,*.tpr,*.ts,*.m4b,*.m4p,*.m4v,*.mp4,"
    L"*.mpeg4,*.3g2,*.3gp,*.3gp2,*.3gpp,*.mov,*.pva,*.dat,*.m1v,*.m2p,*.m2t,*.m2ts,*.m2v,"
    L"*.mp2v,*.pss,*.pva,*.ifo,*.vob,*.divx,*.evo,*.ivm,*.mkv,*.mod,*.mts,*.ogm,*.scm,*.tod,"
    L"*.vp6,*.webm,*.xlmv";

// True when the lower-cased extension of the file name occurs anywhere inside
// kMediaExtensionList as plain text ("mp" is found inside "*.mp3"). A name
// ending in '.' has an empty extension, which counts as found.
bool IsSupportedMediaFile(const std::wstring& path);

// The common media extensions the built-in list lacks, accepted when a host
// asks for them: compared whole with the lower-cased extension.
inline constexpr const wchar_t* kMoreMediaExtensions[] = {L"m4a", L"opus", L"wav",  L"flac", L"aac",
                                                          L"mpg", L"mpeg", L"m2ts", L"mts",  L"m4v",
                                                          L"mka", L"oga",  L"weba"};
bool IsMoreMediaExtension(const std::wstring& path);

// The subtitle file that belongs to the media file at mediaPath, as folder +
// name; empty when there is none or the folder cannot be listed. A candidate
// is a regular file of the media file's folder (directories, devices and pipes
// are passed by) that
//   - is not the media file itself (names compared exactly),
//   - has a name longer than L + 3 characters, L being the media base's length,
//   - has one of the extensions "srt", "SRT", "ASS", "ass", "ssa", "smi",
//     "SMI", "vtt", "VTT", compared exactly,
//   - begins with the media file's base, both compared with A-Z lower-cased.
// The folder's own order differs between file systems, so the choice among
// several candidates is made stable here: a candidate whose own base equals
// the media base (A-Z lower-cased) comes first, "movie.srt" before
// "movie.eng.srt"; ties go to the smaller name by character code.
std::wstring FindExternalSubtitlePath(const std::wstring& mediaPath);

// The worker for FindExternalSubtitlePath's choice, its sink set, not started;
// null when there is no subtitle file. The caller configures and starts it.
std::unique_ptr<Subtitle> FindExternalSubtitle(const std::wstring& mediaPath,
                                               SubtitleInterface* sink);

}  // namespace vemora
