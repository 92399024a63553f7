#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Pictures reach the launcher from the content delivery network and lie in the player's
// folders between runs. A decoder allocates what a picture's header declares before it reads
// a single pixel, so a few hundred bytes can ask for gigabytes: every picture is measured
// here, by its bytes and by the pixels its headers declare, before any decoder sees it.
namespace Launcher {

// The window is 416 x 250; a picture may be far larger than that and still be plausible.
inline constexpr std::uint64_t kMaxPictureBytes = 16u * 1024 * 1024;
inline constexpr std::uint32_t kMaxPictureSide = 4096;
// Icons hold pictures of up to 256 pixels a side; room to spare beyond that.
inline constexpr std::uint32_t kMaxIconSide = 1024;

enum class PictureKind { bitmap, png, icon };

// The outcome of a check: the kind and the declared size of an accepted picture, or why it
// was refused.
struct PictureCheck {
    bool accepted = false;
    PictureKind kind = PictureKind::bitmap;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string reason;
};

// Checks a whole picture file held in memory: a Windows bitmap, a PNG or an icon (each of
// its pictures), recognised by its content, of at most kMaxPictureBytes and declaring at
// most kMaxPictureSide pixels a side (kMaxIconSide for an icon's pictures), with no empty
// side. Anything else is refused.
PictureCheck checkPicture(std::string_view bytes);

// Reads the file at `path` (never more than kMaxPictureBytes + 1 bytes) and checks it. The
// bytes are returned only for an accepted picture; `refusal` (may be null) gets the reason
// otherwise.
std::optional<std::string> readCheckedPicture(const std::wstring& path, std::string* refusal);

}  // namespace Launcher
