// The bitmap file of the gel viewer's picture.
#pragma once

#include <QByteArray>
#include <QImage>

// 400 by 300 pixels, 8 bits with a 256-entry palette, bottom row first;
// byte 255 where the picture's pixel is exactly white, 0 for every other
// pixel and for pixels the image does not have.
inline constexpr int kGelBitmapWidth = 400;
inline constexpr int kGelBitmapHeight = 300;
inline constexpr int kGelBitmapPixelOffset = 14 + 40 + 256 * 4;  // 1078
inline constexpr int kGelBitmapFileSize =
    kGelBitmapPixelOffset + kGelBitmapWidth * kGelBitmapHeight;  // 121078
QByteArray encodeGelBitmap(const QImage& picture);
