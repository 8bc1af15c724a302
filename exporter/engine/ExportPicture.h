// Pictures of cells, as the writers that place images beside their output see them: the kind
// of a picture recognised from its leading bytes, and a codec that decodes a picture into
// pixels and encodes pixels into a file format. The codec is an interface so that the
// engine does not depend on how pictures are coded; the default one uses the common image
// libraries (libpng, libjpeg, giflib) and small readers of our own for bitmaps and icons.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TPictureKind { pkNone, pkBitmap, pkJPEG, pkGIF, pkPNG, pkEMF, pkWMF, pkIcon };

// The kind by the standard signatures, tried in the order bitmap, JPEG, GIF, PNG, metafile,
// icon; pkNone when none matches.
TPictureKind SniffPicture(std::string_view bytes);
// "BMP", "JPEG", "GIF", "PNG", "EMF", "WMF", "ICO" (the grid's picture format names).
std::string_view PictureKindName(TPictureKind kind);
// The kind named by a format name such as "PNG", "jpg", "Bitmap"; pkNone when unknown.
TPictureKind PictureKindFromName(std::string_view name);

// Pixels, 8-bit RGBA, rows from the top.
struct TRasterImage {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Rgba;
};

// Limits of what a decoder accepts from data: a picture above them is refused before its
// pixels are allocated.
struct TPictureLimits {
  int MaxSide = 16384;
  std::int64_t MaxPixels = 40'000'000;
};

class IPictureCodec {
 public:
  virtual ~IPictureCodec() = default;
  // Decodes a picture of `kind`. False with `error` set when the picture is malformed, of a
  // variant the codec cannot read, or above the limits.
  virtual bool Decode(TPictureKind kind, std::string_view bytes, const TPictureLimits& limits, TRasterImage& out,
                      std::string& error) = 0;
  // The size of a picture the codec cannot decode into pixels (metafiles); false when the
  // header is malformed.
  virtual bool MeasureMetafile(TPictureKind kind, std::string_view bytes, int& width, int& height,
                               std::string& error) = 0;
  // Encodes pixels as a file of `kind`.
  virtual bool Encode(const TRasterImage& image, TPictureKind kind, std::string& out, std::string& error) = 0;
};

// The codec the writers use unless they are given another one.
IPictureCodec& DefaultPictureCodec();
