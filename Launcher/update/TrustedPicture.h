#pragma once

#include <functional>
#include <optional>
#include <string>

// Which pictures the launcher may decode. Every picture must pass the picture limits
// (fs/PictureCheck.h). A downloaded image is the server's, fetched without a signature of its
// own: while documents are signed it is used only when the signed URL configuration pins it
// by its SHA-256 and the bytes match. Pictures shipped beside the launcher came with the
// launcher's own (signed) release and need no pin.
namespace Launcher {

// The bytes of the downloaded image `name` at `path` (its place in the resource folder, or a
// fetched copy on its way there) when they may be used; none otherwise, the refusal logged
// as "picture refused : <path> : <reason>".
std::optional<std::string> readTrustedImage(const std::string& name, const std::wstring& path);

// Takes a picture's bytes found at `path` (a decoder); true when it could use them.
using PictureUse = std::function<bool(const std::wstring& path, const std::string& bytes)>;

// Offers the window's picture `name` to `use`: the downloaded copy in the resource folder when
// it may be used, then the one beside the launcher when it passes the limits. True when `use`
// took one; false leaves the window with what it had (at first its plain look).
bool offerShownPicture(const std::wstring& name, const PictureUse& use);

}  // namespace Launcher
