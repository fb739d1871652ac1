/*
 * Builds a complete uncompressed BMP file in memory. The array starts zero-filled at its final
 * size, headers and palette go to fixed offsets, and the pixels follow in one sequential pass.
 * Bytes not written here, such as the reserved header fields, stay zero.
 */
#include "gelview/gel_bitmap.h"

namespace {

void writeLe16(QByteArray& out, int offset, quint16 v) {
  out[offset] = char(v & 0xff);
  out[offset + 1] = char(v >> 8);
}
// Low byte first, whatever the host's byte order: 1078 (0x436) is stored as 36 04 00 00.
void writeLe32(QByteArray& out, int offset, quint32 v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = char((v >> (8 * i)) & 0xff);
}

}  // namespace

QByteArray encodeGelBitmap(const QImage& picture) {
  QByteArray out(kGelBitmapFileSize, '\0');
  // File header.
  out[0] = 'B';
  out[1] = 'M';
  writeLe32(out, 2, kGelBitmapFileSize);
  writeLe32(out, 10, kGelBitmapPixelOffset);
  // Information header.
  writeLe32(out, 14, 40);
  writeLe32(out, 18, kGelBitmapWidth);
  writeLe32(out, 22, kGelBitmapHeight);
  writeLe16(out, 26, 1);
  writeLe16(out, 28, 8);
  writeLe32(out, 30, 0);
  writeLe32(out, 34, kGelBitmapWidth * kGelBitmapHeight);
  writeLe32(out, 38, 2834);
  writeLe32(out, 42, 2834);
  writeLe32(out, 46, 256);
  writeLe32(out, 50, 0);
  // Palette: entry 0 white, entries 1 to 255 black (blue, green, red, 0).
  out[54] = char(255);
  out[55] = char(255);
  out[56] = char(255);
  // Pixel rows, bottom row first.
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  char* pixels = out.data() + kGelBitmapPixelOffset;
  // BMP rows are padded to a multiple of four bytes; 400 one-byte pixels need no padding, so the
  // pointer runs on from row to row.
  for (int y = kGelBitmapHeight - 1; y >= 0; --y) {
    const bool rowInside = y < rgb.height();
    const QRgb* line = rowInside ? reinterpret_cast<const QRgb*>(rgb.constScanLine(y)) : nullptr;
    for (int x = 0; x < kGelBitmapWidth; ++x) {
      bool white = false;
      if (rowInside && x < rgb.width()) {
        const QRgb c = line[x];
        white = qRed(c) == 255 && qGreen(c) == 255 && qBlue(c) == 255;
      }
      *pixels++ = white ? char(255) : char(0);
    }
  }
  return out;
}
