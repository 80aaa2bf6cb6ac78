/*
 * Accepts or refuses a path by name alone: the extension is cut out, lower-cased and searched for
 * in one constant text, without opening the file.
 */
#include "api/MediaExtensions.h"

#include <string_view>

#include "base/Text.h"

namespace vemora {

const wchar_t kMediaExtensionList[] =
    L"*.aac,*.ac3,*.amr,*.ape,*.mp3,*.flac,*.midi,*.wav,*.wma,*.ogg,*.amv,*.mkv,*.mod,*.mts,"
    L"*.ogm,*.f4v,*.flv,*.hlv,*.asf,*.avi,*.wm,*.wmp,*.wmv,*.ram,*.rm,*.rmvb,*.rpm,*.rt,*.smi,"
    L"*.dat,*.m1v,*.m2p,*.m2t,*.m2ts,*.m2v,*.mp2v, *.tp,*.tpr,*.ts,*.m4b,*.m4p,*.m4v,*.mp4,"
    L"*.mpeg4,*.3g2,*.3gp,*.3gp2,*.3gpp,*.mov,*.pva,*.dat,*.m1v,*.m2p,*.m2t,*.m2ts,*.m2v,*.mp2v,"
    L"*.pss,*.pva,*.ifo,*.vob,*.divx,*.evo,*.ivm,*.mkv,*.mod,*.mts,*.ogm,*.scm,*.tod,*.vp6,"
    L"*.webm,*.xlmv";

std::wstring MediaFileExtension(const std::wstring& path) {
    // The folders go first, so a dot in one is not taken for the extension: "/a.b/clip" gives
    // "clip", not "b/clip".
    const size_t slash = path.find_last_of(L'/');
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(L'.');
    return dot == std::wstring::npos ? name : name.substr(dot + 1);
}

bool IsSupportedMediaPath(const std::wstring& path) {
    // The list is all lower case and find compares exactly, so "MP4" has to become "mp4" first.
    const std::wstring extension = ToLowerAscii(MediaFileExtension(path));
    return std::wstring_view(kMediaExtensionList).find(extension) != std::wstring_view::npos;
}

}  // namespace vemora
