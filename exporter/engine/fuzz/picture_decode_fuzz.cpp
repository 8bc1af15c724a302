// Decodes outside bytes as every picture kind, and looks for a document's closing tags in
// them, as the markup writers do with blobs and with files they append to.
#include <cstdint>
#include <string_view>

#include "ExportPicture.h"
#include "MarkupText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TPictureLimits limits;
  limits.MaxPixels = 1 << 20;
  limits.MaxSide = 4096;
  IPictureCodec& codec = DefaultPictureCodec();
  const TPictureKind sniffed = SniffPicture(bytes);
  for (TPictureKind kind : {sniffed, TPictureKind::pkBitmap, TPictureKind::pkIcon, TPictureKind::pkGIF,
                            TPictureKind::pkPNG, TPictureKind::pkJPEG}) {
    TRasterImage image;
    std::string error;
    if (codec.Decode(kind, bytes, limits, image, error) &&
        image.Rgba.size() != static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height) * 4)
      __builtin_trap();
  }
  int w = 0, h = 0;
  std::string error;
  codec.MeasureMetafile(TPictureKind::pkEMF, bytes, w, h, error);
  codec.MeasureMetafile(TPictureKind::pkWMF, bytes, w, h, error);
  for (TOutputEncoding enc : {TOutputEncoding::Utf8, TOutputEncoding::Utf16LE, TOutputEncoding::Utf16BE}) {
    TMemoryStream stream;
    stream.Write(bytes);
    const std::int64_t at = markup::FindClosingTags(stream, enc, {"</TABLE>", "</BODY>", "</HTML>"}, true, true);
    if (at > static_cast<std::int64_t>(size)) __builtin_trap();
  }
  return 0;
}
